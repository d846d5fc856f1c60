// Gives the module's exports their script behaviour: a returned Error is thrown, a missing argument counts
// as undefined, and a script exception that left the wasm frames (from JSON.stringify) first has the wasm
// stack pointer put back. Written in the older script dialect that this toolchain's optimiser parses.
addOnInit(function () {
  function wrap(name, arity) {
    var raw = Module[name];
    Module[name] = function () {
      var args = [];
      for (var i = 0; i < arity; ++i) args.push(arguments[i]);
      var stack = stackSave();
      var result;
      try {
        result = raw.apply(null, args);
      } catch (error) {
        stackRestore(stack);
        throw error;
      }
      if (result instanceof Error) throw result;
      return result;
    };
  }
  wrap('resize', 3);
  wrap('getExtension', 1);
});

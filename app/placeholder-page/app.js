// A stand-in for the real page: it loads the settings, registers the four listeners, announces itself with
// frontend_ready and lists every event, so the shell can be exercised end to end. Tests read
// window.placeholder.events.
const shell = window.__TAVU__;
const state = { events: [], images: [], ready: false, wasm: "checking" };
window.placeholder = state;

const $ = (id) => document.getElementById(id);

function show(name, payload) {
  state.events.push({ name, payload });
  const item = document.createElement("li");
  item.textContent = `${name} ${JSON.stringify(payload)}`;
  $("events").appendChild(item);
  if (name === "file-add") {
    for (const image of payload.images) {
      state.images.push(image);
      const img = document.createElement("img");
      img.src = shell.convertFileSrc(`${window.cacheImageRootPath}/${image.file.id}`);
      img.alt = image.file.name;
      $("images").appendChild(img);
    }
  }
}

async function checkWasm() {
  try {
    const { instance } = await WebAssembly.instantiateStreaming(fetch("/module.wasm"));
    state.wasm = instance ? "ok" : "failed";
  } catch (error) {
    state.wasm = `failed: ${error}`;
  }
  $("wasm").textContent = state.wasm;
}

async function start() {
  $("store-root").textContent = String(window.cacheImageRootPath);
  await shell.invoke("get_app_options");
  for (const name of ["file-add-start", "file-add-progress", "file-add", "save"]) {
    shell.listen(name, (event) => show(name, event.payload));
  }
  await shell.invoke("frontend_ready");
  state.ready = true;
  $("ready").textContent = "yes";
}

$("pick-files").addEventListener("click", () => shell.invoke("pick_files"));
$("pick-folders").addEventListener("click", () => shell.invoke("pick_folders"));
$("get-options").addEventListener("click", async () => show("options", await shell.invoke("get_app_options")));
$("has-tasks").addEventListener("change", (event) =>
  shell.invoke("set_has_tasks", { hasTasks: event.target.checked }));

checkWasm();
start().catch((error) => show("error", String(error)));

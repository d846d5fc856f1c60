# Writes INPUT as a C++ string constant `webshell::kBridgeScript` into OUTPUT (cmake -P script).
file(READ ${INPUT} text)
set(delimiter "tavu_embed")
file(WRITE ${OUTPUT}
  "// Generated from ${INPUT}; edit that file instead.\n"
  "#include <string_view>\n"
  "namespace webshell {\n"
  "extern const std::string_view kBridgeScript;\n"
  "const std::string_view kBridgeScript = R\"${delimiter}(${text})${delimiter}\";\n"
  "}  // namespace webshell\n")

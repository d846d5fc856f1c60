# cmake -DDIR=folder -DOUT=file.xml -P PageResourcesXml.cmake: the GResource description of every file below
# DIR, under the prefix /tavu/page, in a stable order. Rewritten only when its content changes.
file(GLOB_RECURSE files RELATIVE ${DIR} ${DIR}/*)
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/tavu/page\">\n")
foreach(file IN LISTS files)
  string(REPLACE "&" "&amp;" escaped "${file}")
  string(REPLACE "<" "&lt;" escaped "${escaped}")
  string(APPEND xml "    <file>${escaped}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(CONFIGURE OUTPUT ${OUT} CONTENT "${xml}")

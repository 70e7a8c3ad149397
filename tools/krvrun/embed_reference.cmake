# Turns the docs' reference files (docs/reference/*.txt) into a C++ source,
# so that krvrun's help and error meanings are read from the docs and never
# typed twice. Called with -DOUT=file.cpp -DFILES=a.txt;b.txt.
set(body "// Made by embed_reference.cmake from docs/reference: do not edit.\n#include \"reference.hpp\"\n\nnamespace krvrun {\n\nconst ReferenceText kReferenceTexts[] = {\n")
foreach(f ${FILES})
  get_filename_component(name ${f} NAME_WE)
  file(READ ${f} text)
  string(APPEND body "    {\"${name}\", R\"krvref(${text})krvref\"},\n")
endforeach()
string(APPEND body "};\nconst size_t kReferenceTextCount = sizeof kReferenceTexts / sizeof kReferenceTexts[0];\n\n}  // namespace krvrun\n")
file(WRITE ${OUT}.new "${body}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)

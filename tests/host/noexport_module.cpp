// noexport_module.cpp: a library that looks like a module but exports the
// wrong name, for the loader's error path.
#include <krv/krv.h>

KRV_MODULE_EXPORT int32_t KRV_mod_other_MainLibraryExports(ExportRegistry*) { return 1; }

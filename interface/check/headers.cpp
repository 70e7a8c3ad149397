// Compiles every interface header as C++ (the modules' language).
#include <cstdio>
#include "krv/krv.h"

static_assert(sizeof(ExportRegistry) == 66 * sizeof(void*));
static_assert(sizeof(RuntimeServices) == 73 * sizeof(void*));

int krv_interface_check_cxx() { return static_cast<int>(sizeof(FileServices)); }

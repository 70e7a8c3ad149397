/* Compiles every interface header as C; on -m32 the byte-offset asserts of
 * the headers check the 32-bit layout. */
#include <stdio.h>
#include "krv/krv.h"

_Static_assert(sizeof(ProcessData) == 29 * 4, "ProcessData is 29 ints");
#if UINTPTR_MAX == 0xffffffff
_Static_assert(sizeof(DrawRecord) == 180, "draw record is 180 bytes on ILP32");
_Static_assert(sizeof(KrvMap) == 528, "map record is 528 bytes on ILP32");
_Static_assert(sizeof(FileServices) == 103 * 4, "FileServices has 103 fields");
#endif
_Static_assert(sizeof(ExportRegistry) >= 66 * sizeof(void*), "registry has 66 fields");
_Static_assert(sizeof(RuntimeServices) >= 73 * sizeof(void*), "runtime services has 73 fields");
_Static_assert(sizeof(ProcessServices) >= 8 * sizeof(void*), "process services has 8 fields");
_Static_assert(sizeof(GraphicsServices) >= 69 * sizeof(void*), "graphics services has 69 fields");

int krv_interface_check_c(void) { return (int)sizeof(RuntimeServices); }

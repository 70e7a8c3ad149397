/* krv.h: every interface record in one include. */
#ifndef KRV_H
#define KRV_H
#include "module.h"
#include "runtime.h"
#include "files.h"
#include "graphics.h"
#endif

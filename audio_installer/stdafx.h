// The framework headers every source of the program includes first.
#pragma once

#include <afxwin.h>
#include <afxdisp.h>

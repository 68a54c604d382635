// On Windows, included before a header of GUIDs or property keys, it makes that unit define
// them rather than only declare them. Here every GUID and property key is a constant object
// defined where it is declared, so there is nothing to switch.
#pragma once

#include <guiddef.h>

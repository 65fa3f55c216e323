// The shared library is assembled from the static layers; this unit only
// gives the target a source of its own.
#include "norvane5/norvane5.h"

// Discords and motif sets: see motif/discords.h.
#include "motif/discords.h"

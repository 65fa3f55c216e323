#include "norvane5/nwICMPTracert.h"

std::shared_ptr<nwICMPTracert> nwICMPTracert::New() { return std::shared_ptr<nwICMPTracert>(new nwICMPTracert()); }

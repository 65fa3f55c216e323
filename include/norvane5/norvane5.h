// Everything a program needs from the library.
#pragma once

#include "norvane5/Export.h"
#include "norvane5/Boolean.h"
#include "norvane5/ByteArray.h"
#include "norvane5/ErrorNumbers.h"
#include "norvane5/Event.h"
#include "norvane5/MessageLoop.h"
#include "norvane5/RuntimeError.h"
#include "norvane5/Variant.h"

#include "norvane5/nwhWnd.h"
#include "norvane5/nwSubclass.h"
#include "norvane5/nwWinsockInfo.h"

#include "norvane5/nwAddressFamily.h"
#include "norvane5/nwDNS.h"
#include "norvane5/nwNotifyDNS.h"
#include "norvane5/nwSyncDNS.h"

#include "norvane5/nwSocketOptions.h"
#include "norvane5/nwTCP.h"

#include "norvane5/nwSocketUDPOptions.h"
#include "norvane5/nwUDP.h"

#include "norvane5/nwSOCKS4.h"
#include "norvane5/nwSOCKS5.h"
#include "norvane5/nwHTTPProxy.h"
#include "norvane5/ProxyUrl.h"
#include "norvane5/nwTLS.h"

#include "norvane5/nwIDENTD.h"

#include "norvane5/nwICMPEcho.h"
#include "norvane5/nwICMPTracert.h"

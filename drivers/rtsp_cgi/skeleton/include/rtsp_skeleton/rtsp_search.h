// What the RTSP drivers share about finding and naming their cameras, under the names they use:
// the UPnP search rule, the one CGI exchange their identification, image and digital-I/O
// requests go through and the readers of its replies, and the model text.
#pragma once

#include "common/cgi_exchange.h"
#include "common/upnp_search.h"

namespace rtsp_cgi {

// The UPnP search rule and its pieces live in common/ (the stream drivers search the same way);
// the skeleton's drivers keep naming them here.
using netdev::ReadPresentationUrl;
using netdev::UpnpEntry;
using netdev::UpnpFinding;
using netdev::UpnpModelField;
using netdev::UpnpSearchEntry;
using netdev::UpnpSearchRule;
using netdev::UrlHost;

// The CGI exchange and its readers live in common/ (the stream and SDK drivers ask the same
// cameras); the skeleton's drivers keep naming them here.
using netdev::CgiTarget;
using netdev::CgiAnswer;
using netdev::CgiGet;
using netdev::CgiSendRaw;
using netdev::ChangeResult;
using netdev::NumberAfter;
using netdev::WordAfter;
using netdev::ImageKey;
using netdev::ReadImageKeys;
using netdev::ImageCacheIndex;

using netdev::ModelText;

}  // namespace rtsp_cgi

// Network settings: addresses, host name, PPPoE account and name servers.
#include <arpa/inet.h>

#include <cstring>

#include "encp/encp_classes.h"
#include "encp_class_util.h"

using namespace encp_detail;

namespace {

// Variant 0 selects the old paths and key list, variant 1 the new ones; the first entry has no
// variant.
constexpr int kNetByType[5] = {kEncpNotNamed, 0, 0, 0, 1};
// Both path lists keep one order: network settings, PPPoE options, secrets. The getter and the
// setter use the same index for either variant, so the lists must be changed together.
constexpr const char* kOldPaths[] = {"/etc/network/network.conf", "/etc/ppp/pppoe_user.conf", "/etc/ppp/pap-secrets"};
constexpr const char* kNewPaths[] = {"/sysconf/conf.network", "/sysconf/conf.pppoe_user", "/sysconf/pap-secrets"};

std::string Dotted(uint32_t networkOrder) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{networkOrder};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace

// Expects the network and PPPoE texts joined in settings, as one key list covers both. Fields
// whose key is absent keep their value, so the caller clears out and macText beforehand.
void encp_ParseNetworkSetting(int variant, std::string_view settings, std::string_view secrets, ENCPNETCONFIG* out,
                              char* macText, size_t macSize) {
  // Must equal kNew without its second entry, in the same order, because both lists share one
  // switch. "NETMASK=" is key 2 here and is raised to 3, its place in kNew.
  static constexpr const char* kOld[] = {"BOOTPROTO=", "IP=", "NETMASK=", "GATEWAY=", "HOSTNAME=", "NAMESERVER=",
                                         "USER=", "PPPOE_MTU=", "DNSTYPE=", "DNS_SERVER="};
  static constexpr const char* kNew[] = {"BOOTPROTO=", "ETHERMAC=", "IP=", "NETMASK=", "GATEWAY=", "HOSTNAME=",
                                         "NAMESERVER=", "USER=", "PPPOE_MTU=", "DNSTYPE=", "DNS_SERVER="};
  std::span<const char* const> keys = variant ? std::span<const char* const>(kNew) : std::span<const char* const>(kOld);
  encp_ScanKeys(settings, keys, "\"\n", 0, [&](int key, const char* v) {
    // The older texts lack the hardware address: their keys line up from the second on.
    if (!variant && key >= 1) ++key;
    static constexpr const char* kModes[] = {"none", "dhcp", "pppoe"};
    static constexpr const char* kDns[] = {"SERVER", "SPECIFY"};
    int i;
    switch (key) {
      // A word that is not in the list leaves the mode unchanged; otherwise its position is the
      // stored number, the same one the setter turns back into a word.
      case 0: if ((i = encp_MatchWord(v, kModes)) >= 0) out->bootProto = uint8_t(i); break;
      // Reached only with the newer key list, since the shift above moves the older keys past 1.
      case 1: encp_CopyText(macText, macSize, v); break;
      // Text that is no address gives INADDR_NONE, all bits set, and not an error.
      case 2: out->ipAddress = inet_addr(v); break;
      case 3: out->netmask = inet_addr(v); break;
      case 4: out->gateway = inet_addr(v); break;
      case 5: encp_CopyText(out->hostName, sizeof out->hostName, v); break;
      case 6: out->nameServer = inet_addr(v); break;
      case 7: encp_CopyText(out->pppoeUser, sizeof out->pppoeUser, v); break;
      case 8: out->pppoeMtu = encp_Atoi(v); break;
      case 9: if ((i = encp_MatchWord(v, kDns)) >= 0) out->dnsType = uint8_t(i); break;
      case 10: out->dnsServer = inet_addr(v); break;
    }
  });
  // The secrets line holds the user, a star and the password. Starting at the star keeps the user
  // name out of the search; without a star the password stays as it was.
  size_t star = secrets.find('*');
  if (star != std::string_view::npos) encp_LastToken(out->pppoePassword, secrets.substr(star), "*\"\n");
}

int getNetworkSetting(ENCPCONFIG* cfg, ENCPNETCONFIG* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  *out = {};
  // Emptied first, so that after a failed read, or a text without a hardware address, no value
  // from an earlier call remains.
  std::memset(cfg->kept.macText, 0, sizeof cfg->kept.macText);
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kNetByType, nullptr, &variant)) return r;
    const char* const* paths = variant ? kNewPaths : kOldPaths;
    std::string texts[3];
    // All three texts must arrive before anything is parsed, so a failed read leaves out cleared
    // and never half filled.
    for (int i = 0; i < 3; ++i)
      if (int r = encp_GetText(cfg, s, paths[i], &texts[i])) return r;
    encp_ParseNetworkSetting(variant, JoinTexts(texts[0], texts[1]), texts[2], out, cfg->kept.macText,
                             sizeof cfg->kept.macText);
    return 0;
  });
}

// Checks the texts before the operation starts and the mode before the first write, so bad input
// of that kind changes nothing on the device. The three files are then written one by one: a
// failure stops the rest but does not undo those already written.
int setNetworkSetting(ENCPCONFIG* cfg, const ENCPNETCONFIG* in) {
  if (!cfg || !in) return ENCP_CFG_ARGUMENT;
  // Devices hand these texts to their network scripts.
  if (!encp_HostName(in->hostName, sizeof in->hostName) || !encp_ShellSafeText(in->pppoeUser, sizeof in->pppoeUser, 31) ||
      !encp_ShellSafeText(in->pppoePassword, sizeof in->pppoePassword, 31))
    return encp_Fail(cfg, ENCP_CFG_ARGUMENT, kBadCharacters);
  return encp_RunOperation(cfg, [&](SOCKET s) {
    int variant = 0;
    if (int r = encp_SelectProduct(cfg, kNetByType, nullptr, &variant)) return r;
    if (in->bootProto > 2) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "The Type is not correct\n");
    const char* mode = WordOf(in->bootProto, {"none", "dhcp", "pppoe"});
    const char* dnsType = WordOf(in->dnsType, {"SERVER", "SPECIFY"});
    // The masks work byte by byte, so network order does not disturb them. With a last address
    // byte of 20 and a mask byte of 240, the network byte is 20 & 240 = 16 and the broadcast byte
    // is 20 | 15 = 31.
    std::string ip = Dotted(in->ipAddress), mask = Dotted(in->netmask), gateway = Dotted(in->gateway),
                broadcast = Dotted(in->ipAddress | ~in->netmask), network = Dotted(in->ipAddress & in->netmask),
                nameServer = Dotted(in->nameServer), dnsServer = Dotted(in->dnsServer);
    std::string host = ENCP_TEXT(in->hostName), user = ENCP_TEXT(in->pppoeUser), password = ENCP_TEXT(in->pppoePassword);
    std::string networkText;
    const char* pppoeSwitch;
    if (variant) {
      // The hardware address is written back as the device holds it; without it nothing is written.
      ENCPNETCONFIG current{};
      // Called for its side effect: it fills cfg->kept.macText, which goes into the text below.
      // The settings in current are not used.
      if (int r = getNetworkSetting(cfg, &current)) return r;
      pppoeSwitch = in->bootProto == 2 ? "true" : "false";
      // BROADCAST and NETWORK are derived from address and mask, so the parser has no keys for
      // them.
      networkText = Format("BOOTPROTO=\"%s\"\nETHERMAC=\"%s\"\nIP=\"%s\"\nNETMASK=\"%s\"\nGATEWAY=\"%s\"\nBROADCAST=\"%s\"\n"
                           "NETWORK=\"%s\"\nHOSTNAME=\"%s\"\nDOMAINNAME=\"\"\nNAMESERVER=\"%s\"\n",
                           mode, ENCP_TEXT(cfg->kept.macText), ip.c_str(), mask.c_str(), gateway.c_str(), broadcast.c_str(),
                           network.c_str(), host.c_str(), nameServer.c_str());
    } else {
      // The older variant spells the switch yes or no, the newer one true or false.
      pppoeSwitch = in->bootProto == 2 ? "yes" : "no";
      networkText = Format("BOOTPROTO=\"%s\"\nIP=\"%s\"\nNETMASK=\"%s\"\nBROADCAST=\"%s\"\nNETWORK=\"%s\"\nGATEWAY=\"%s\"\n"
                           "HOSTNAME=\"%s\"\nDOMAINNAME=\"\"\nNAMESERVER=\"%s\"\n",
                           mode, ip.c_str(), mask.c_str(), broadcast.c_str(), network.c_str(), gateway.c_str(),
                           host.c_str(), nameServer.c_str());
    }
    const char* const* paths = variant ? kNewPaths : kOldPaths;
    if (int r = encp_SetText(cfg, s, paths[0], networkText)) return r;
    // The star between the two quoted texts is the mark encp_ParseNetworkSetting looks for when it
    // reads the password back.
    if (int r = encp_SetText(cfg, s, paths[2], Format("\"%s\"\t*\t\"%s\"\n", user.c_str(), password.c_str()))) return r;
    // USER appears here as well as in the secrets; the getter takes the name from this text and
    // only the password from the other.
    return encp_SetText(cfg, s, paths[1],
                        Format("#PPPoE_option\nPPPOE_ENABLE=\"%s\"\nUSER=\"%s\"\nSERVICENAME=\"\"\nPPPOE_MTU=\"%d\"\n"
                               "DNSTYPE=\"%s\"\nDNS_SERVER=\"%s\"\n",
                               pppoeSwitch, user.c_str(), in->pppoeMtu, dnsType, dnsServer.c_str()));
  });
}

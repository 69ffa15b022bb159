// The encp client's discovery: a search by UDP broadcast, the receive thread that keeps one item per
// hardware address, and the readers of an item's stored reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "encp/encp_types.h"

// Bytes of a reply an item keeps; a longer datagram is cut to them.
inline constexpr size_t kEncpReplyBytes = 272;
inline constexpr uint16_t kEncpSearchLocalPort = 32153;
// Items one list keeps: replies from further hardware addresses are dropped until the next
// encp_Initialise. Records the process keeps at most: beyond them, earlier lists' records are
// taken again (a handle always points at a record, though an old one may then hold a newer item).
inline constexpr size_t kEncpMaxItems = 256;
inline constexpr size_t kEncpMaxRecords = 4 * (kEncpMaxItems + 1);
inline constexpr uint16_t kEncpSearchDevicePort = 32154;

// The process-wide discovery (one socket, one receive thread, one item list). Callers that search
// from several threads serialise themselves; the item list is guarded inside, so readers may copy
// an item while the receive thread overwrites it.
//
// Clears the discovery state and binds the search socket. 0; 4 for a null init; 2 for class id 3,
// 7 for other class ids but 2; 6 when the socket cannot be made, bound or switched to broadcast (no
// socket is kept then, so a search answers 3).
int encp_Initialise(const ENCPINIT* init);
// Stops and joins the receive thread (without a callback) and closes the socket. From inside an
// item or error callback the thread is not waited for: it ends after the callback returns and is
// joined by the next encp_Initialise or encp_Uninitialise.
void encp_Uninitialise();
// The request version byte becomes 4 whatever the argument. 0.
int encp_SetVersion(int version);
// Sends one search request; the first successful send starts the receive thread. 0, 3 without
// encp_Initialise, 6 when the send fails.
int encp_Search();

// Copies of the item's stored reply, taken under the item list's guard. 0; 8 for a null item; 4 for
// a null output.
int encp_GetItemInfo(HENCPITEM item, ENCPITEMINFO* out);
int encp_GetItemNetwork(HENCPITEM item, ENCPNETWORK* out);
// 0; 2 (output untouched) when the reply's version byte is below 3; 8, 4; 8 also when the reply's
// length field places the port outside the stored bytes.
int encp_GetItemHttpPort(HENCPITEM item, uint32_t* port);
// 0, 8, 4; 8 also when the length field places the byte outside the stored bytes.
int encp_GetItemStatusByte(HENCPITEM item, int* status);

// Test seam: where searches go and the local port they are sent from and answered on; the reset
// restores 255.255.255.255:32154 from 32153. Takes effect at the next encp_Initialise.
void encp_SetDiscoveryTarget(uint32_t toAddressNetOrder, uint16_t toPort, uint16_t localPort);
void encp_ResetDiscoveryTarget();
// Test seam: how many item records the process holds.
size_t encp_DiscoveryRecordsForTesting();

// ---- Pure parts, over bytes ------------------------------------------------------------------------

// The search request: "ADCT", the version byte, length 9, type 3, 0xFF, and for a version of 4 or
// more the trailer E0 00 00 (the length field stays 9).
std::vector<uint8_t> encp_EncodeSearchRequest(uint8_t version);

// What the receive thread does with one datagram: the event it reports and how many of its first
// bytes the item takes (0 for the whole reply), or event -1 to drop it (10 bytes or fewer, another
// magic, an unknown type).
struct EncpReplyAction {
  int event = -1;
  size_t storeBytes = 0;
};
EncpReplyAction encp_JudgeReply(std::span<const uint8_t> datagram);

// The readers over an item's stored bytes. Every length-prefixed text is cut to its field (with the
// NUL) and to the stored bytes; what lies past the stored bytes reads as zero, whatever the reply's
// lengths claim.
void encp_ReadItemInfo(std::span<const uint8_t, kEncpReplyBytes> reply, uint32_t senderNetOrder,
                       ENCPITEMINFO* out);
void encp_ReadItemNetwork(std::span<const uint8_t, kEncpReplyBytes> reply, ENCPNETWORK* out);
// 0, 2 (version below 3, output untouched) or 8 (outside the stored bytes).
int encp_ReadItemHttpPort(std::span<const uint8_t, kEncpReplyBytes> reply, uint32_t* port);
int encp_ReadItemStatusByte(std::span<const uint8_t, kEncpReplyBytes> reply, int* status);

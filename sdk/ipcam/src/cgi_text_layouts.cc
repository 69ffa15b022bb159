// The field layouts of both families' text-record requests (4097-4136, 8193-8243) and the record
// helper built over them.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cgi_records.h"

namespace {

// Short name for the tables below. A layout with a single field gives a record of 4 + 64 = 68
// bytes.
constexpr uint16_t kLast = kCgiLastFieldWidth;

// Field keys are those of the camera's reply (the request's query keys where a setter has its
// own); a gap has no key. 4127 lists the keys of model types 57 and above, 4128 the state and
// slide keys of those types and the PT keys of the older ones.
constexpr CgiTextField k4097[] = {{"TimeZone", 20}, {"UseNtp", 10}, {"Localtime", 20}, {"NtpIP", kLast}};
constexpr CgiTextField k4099[] = {{"Name", kLast}};
constexpr CgiTextField k4101[] = {{"Version", kLast}};
constexpr CgiTextField k4102[] = {{"Language", kLast}};
// Each width includes the terminator, so these fields hold up to three characters. They start at
// offsets 4, 8, 12 and 16.
constexpr CgiTextField k4106[] = {{"Brightness", 4}, {"Contrast", 4}, {"Saturation", 4}, {"Hue", 4}};
// The '>' belongs to the key. Get and Set compare whole keys, so "Mode" finds nothing here,
// whereas 4109 carries that field as "Mode".
constexpr CgiTextField k4108[] = {{"VBR", 10},         {"Bitrate", 10},   {"Resolution", 10},
                                  {"Fps", 10},         {"GOPSelect", 10}, {"Audio", 10},
                                  {">Mode", 10},       {">Format", 10},   {"Compression_Type", 10},
                                  {"Jpeg_Quality", 10}};
// The gap stands where 4108 has GOPSelect and keeps Audio at offset 54 in both. From offset 84 on
// the two differ: Jpeg_Quality is there in this layout, Compression_Type in 4108.
constexpr CgiTextField k4109[] = {{"VBR", 10},  {"Bitrate", 10}, {"Resolution", 10},
                                  {"Fps", 10},  {"", 10},        {"Audio", 10},
                                  {"Mode", 10}, {"Format", 10},  {"Jpeg_Quality", 10}};
// The offsets run 4, 34, 64, 94, 124, 174, 184 and 194. The fields end at byte 258, which
// CgiTextRecord rounds up to 260.
constexpr CgiTextField k4110[] = {{"Proto", 30},      {"Ipaddr", 30},       {"Netmask", 30},
                                  {"Gateway", 30},    {"Dns", 50},          {"Http_Port", 10},
                                  {"Video_Port", 10}, {"Audio_Port", kLast}};
constexpr CgiTextField k4112[] = {
    {"User", 40}, {"Pwd", 16}, {"Adsl_En", 4}, {"SendMail", 4}, {"Subj", kLast}};
// State pushes updata_time to offset 28; in 4115, which lacks State, it starts at 18. The two
// records are therefore not interchangeable.
constexpr CgiTextField k4114[] = {{"User", 10}, {"Ddns_En", 4}, {"State", 10}, {"updata_time", kLast}};
constexpr CgiTextField k4115[] = {{"User", 10}, {"Ddns_En", 4}, {"updata_time", kLast}};
// Order matters beyond the offsets, because 4117 uses the first 19 entries: the enable field,
// three groups of five and the three level_sen fields. A field inserted among them would push
// level_sen3 out of 4117. Entries are 5 bytes wide, so md2_ulr at index 7 lies at 4 + 7 * 5 = 39.
constexpr CgiTextField k4116[] = {
    {"md_enable", 5},      {"md1_ena", 5},        {"md1_ulr", 5},    {"md1_ulc", 5},    {"md1_lrr", 5},
    {"md1_lrc", 5},        {"md2_ena", 5},        {"md2_ulr", 5},    {"md2_ulc", 5},    {"md2_lrr", 5},
    {"md2_lrc", 5},        {"md3_ena", 5},        {"md3_ulr", 5},    {"md3_ulc", 5},    {"md3_lrr", 5},
    {"md3_lrc", 5},        {"level_sen1", 5},     {"level_sen2", 5}, {"level_sen3", 5}, {"Motion1_Status", 5},
    {"Motion2_Status", 5}, {"Motion3_Status", 5}, {"Interval", 5}};
constexpr CgiTextField k4118[] = {{"Smtp", 30}, {"Sender", 60}, {"Dest", 60}, {"Bcc", 60}, {"Subj", kLast}};
// Six bytes for FTP_Port hold five digits and the terminator, enough for 65535.
constexpr CgiTextField k4120[] = {
    {"FTP_Server", 20}, {"FTP_User", 20}, {"FTP_Pwd", 20}, {"FTP_Port", 6}, {"FTP_Path", kLast}};
constexpr CgiTextField k4122[] = {{"AES", 4}, {"BLC", 4}, {"AGC", 4}, {"FLC", 4}};
// The leading gap puts Check at offset 8 and http_admin at 12. The user with number N follows at
// 12 + 20 * N, so http_user20 lies at 412 and the record ends at 432.
constexpr CgiTextField k4124[] = {{"", 4},
                                  {"Check", 4},
                                  {"http_admin", 20},
                                  {"http_user1", 20},
                                  {"http_user2", 20},
                                  {"http_user3", 20},
                                  {"http_user4", 20},
                                  {"http_user5", 20},
                                  {"http_user6", 20},
                                  {"http_user7", 20},
                                  {"http_user8", 20},
                                  {"http_user9", 20},
                                  {"http_user10", 20},
                                  {"http_user11", 20},
                                  {"http_user12", 20},
                                  {"http_user13", 20},
                                  {"http_user14", 20},
                                  {"http_user15", 20},
                                  {"http_user16", 20},
                                  {"http_user17", 20},
                                  {"http_user18", 20},
                                  {"http_user19", 20},
                                  {"http_user20", 20}};
constexpr CgiTextField k4125[] = {{"Check", 4}, {"User", 20}, {"Pass", 20}, {"Authority", kLast}};
constexpr CgiTextField k4126[] = {{"User", kLast}};
// Nine fields of 5 bytes end at byte 49, so most of them start at addresses that are not aligned
// for an int.
constexpr CgiTextField k4127[] = {{"Input1_Status", 5}, {"Input2_Status", 5},   {"Input_Interval", 5},
                                  {"Output_Mode", 5},   {"Output_Interval", 5}, {"Output1", 5},
                                  {"Output2", 5},       {"Output3", 5},         {"Output4", 5}};
// The gaps hold space that no key reaches but that the later offsets depend on: the 60-byte one
// moves Out1STA to offset 79. Output_Interval comes before Output_Mode here, the reverse of 4127.
constexpr CgiTextField k4128[] = {
    {"", 5},          {"Output_Interval", 5}, {"Output_Mode", 5}, {"", 60},
    {"Out1STA", 4},   {"Out2STA", 4},         {"Out3STA", 4},     {"Out4STA", 4},
    {"Out1Slide", 4}, {"Out2Slide", 4},       {"Out3Slide", 4},   {"Out4Slide", 4},
    {"COM1PT", 4},    {"COM2PT", 4},          {"COM3PT", 4},      {"COM4PT", 4}};
constexpr CgiTextField k4129[] = {{"tv_standard", 10}, {"mode", kLast}};
// The numeric fields fill the bytes up to 32, and the name with number N starts at 32 + 40 * N, so
// PName31 lies at 1272. Count and width of the names match the names array of _tagCgiPtzSettings,
// but the bytes before them are laid out differently.
constexpr CgiTextField k4130[] = {
    {"", 4},         {"PTZModel", 4}, {"PTZSpeed", 8}, {"PTZID", 4},    {"PTZBaudrate", 8}, {"PName00", 40},
    {"PName01", 40}, {"PName02", 40}, {"PName03", 40}, {"PName04", 40}, {"PName05", 40},    {"PName06", 40},
    {"PName07", 40}, {"PName08", 40}, {"PName09", 40}, {"PName10", 40}, {"PName11", 40},    {"PName12", 40},
    {"PName13", 40}, {"PName14", 40}, {"PName15", 40}, {"PName16", 40}, {"PName17", 40},    {"PName18", 40},
    {"PName19", 40}, {"PName20", 40}, {"PName21", 40}, {"PName22", 40}, {"PName23", 40},    {"PName24", 40},
    {"PName25", 40}, {"PName26", 40}, {"PName27", 40}, {"PName28", 40}, {"PName29", 40},    {"PName30", 40},
    {"PName31", 40}};
// The four PTZ values stand in another order than in 4130: PTZBaudrate is at offset 4 here and at
// 24 there. Copy between the two by key, not by block.
constexpr CgiTextField k4131[] = {{"PTZBaudrate", 8}, {"PTZSpeed", 8},    {"PTZID", 4},  {"PTZModel", 4},
                                  {"PointName", 40},  {"RemoveName", 40}, {"Dir", kLast}};
constexpr CgiTextField k4132[] = {{"pda_en", kLast}};
constexpr CgiTextField k4133[] = {{"dvr_channel", kLast}};
constexpr CgiTextField k4134[] = {{"DVRControl", kLast}};
constexpr CgiTextField k4135[] = {{"CameraType", kLast}};
constexpr CgiTextField k4136[] = {{"StreamType", kLast}};
constexpr CgiTextField k8195[] = {{"Brightness", 4}, {"Contrast", 4},   {"Saturation", 4}, {"Hue", 4},
                                  {"Sharpness", 4},  {"Resolution", 4}, {"Quality", 4}};
constexpr CgiTextField k8196[] = {{"Version", kLast}};
constexpr CgiTextField k8197[] = {{"Expires", kLast}};
constexpr CgiTextField k8201[] = {{"ResType", kLast}};
constexpr CgiTextField k8202[] = {{"Ratio", kLast}};
constexpr CgiTextField k8203[] = {{"Brightness", kLast}};
constexpr CgiTextField k8204[] = {{"Contrast", kLast}};
constexpr CgiTextField k8205[] = {{"Saturation", kLast}};
constexpr CgiTextField k8206[] = {{"Hue", kLast}};
constexpr CgiTextField k8207[] = {{"Sharpness", kLast}};
constexpr CgiTextField k8208[] = {{"Frequency", kLast}};
constexpr CgiTextField k8209[] = {{"x1", 6}, {"y1", 6}, {"x2", 6}, {"y2", kLast}};
// Enable comes first here, with Sensitivity at offset 8. In 8211 the order is reversed and Enable
// lies at 10.
constexpr CgiTextField k8210[] = {{"Enable", 4}, {"Sensitivity", kLast}};
constexpr CgiTextField k8211[] = {{"Sensitivity", 6}, {"Enable", kLast}};
constexpr CgiTextField k8212[] = {{"CameraName", kLast}};
constexpr CgiTextField k8213[] = {{"CameraName", kLast}};
constexpr CgiTextField k8215[] = {{"User", 20}, {"Pass", kLast}};
constexpr CgiTextField k8216[] = {{"User", kLast}};
constexpr CgiTextField k8218[] = {{"Check", kLast}};
// Nine fields of 50 bytes put Enable at offset 454 and Interval at 458.
constexpr CgiTextField k8219[] = {{"MailServer", 50},  {"Sender", 50},       {"Receiver", 50},
                                  {"Receiver_Cc", 50}, {"Receiver_Bcc", 50}, {"Subject", 50},
                                  {"User", 50},        {"PassWord", 50},     {"CheckFlag", 50},
                                  {"Enable", 4},       {"Interval", kLast}};
// Compared with 8219, Enable moves to the front, the two copy receivers are absent, and Sender,
// User and PassWord shrink to 20 bytes. Set therefore cuts a 30-character Sender that fits 8219 to
// 19 characters here.
constexpr CgiTextField k8220[] = {{"Enable", 6},    {"MailServer", 50}, {"Sender", 20},
                                  {"Receiver", 50}, {"Subject", 50},    {"User", 20},
                                  {"PassWord", 20}, {"CheckFlag", 20},  {"Interval", kLast}};
// All eleven fields are 30 bytes wide, so a field's offset is 4 + 30 * index: Gateway, at index 8,
// lies at 244.
constexpr CgiTextField k8221[] = {{"CameraName", 30}, {"DNS0", 30},       {"DNS1", 30},       {"DNS2", 30},
                                  {"Enable", 30},     {"IPWay", 30},      {"IP", 30},         {"Netmask", 30},
                                  {"Gateway", 30},    {"MailOnDhcp", 30}, {"MailSubject", 30}};
constexpr CgiTextField k8222[] = {{"Interface", 20}, {"IPWay", 30}, {"IP", 30}, {"Netmask", kLast}};
constexpr CgiTextField k8223[] = {{"Port0", 6}, {"Port1", kLast}};
// Holds the same four keys as 8226 in another order and partly with other widths. Sec1970 is at
// offset 4 here and at 44 there, so values have to be moved by key.
constexpr CgiTextField k8225[] = {{"Sec1970", 20}, {"TimeZone", 10}, {"NtpServer", 30}, {"UseNtp", kLast}};
constexpr CgiTextField k8226[] = {{"UseNtp", 10}, {"NtpServer", 30}, {"Sec1970", 20}, {"TimeZone", kLast}};
constexpr CgiTextField k8227[] = {{"FtpServer", 50},  {"User", 50},  {"Pass", 50},       {"Account", 50},
                                  {"UploadPath", 50}, {"Enable", 4}, {"Interval", kLast}};
// Has neither Account nor Interval of 8227, and Enable leads instead of following the five texts;
// UploadPath starts at 4 + 10 + 30 + 20 + 20 = 84.
constexpr CgiTextField k8228[] = {
    {"Enable", 10}, {"FtpServer", 30}, {"User", 20}, {"Pass", 20}, {"UploadPath", kLast}};
constexpr CgiTextField k8229[] = {{"Enable", 4},      {"User", 30},      {"Pass", 20},
                                  {"DomainName", 50}, {"Interval", 50},  {"Proxy", 50},
                                  {"ProxyUser", 30},  {"ProxyPass", 20}, {"Info", kLast}};
constexpr CgiTextField k8230[] = {{"Enable", 10}, {"User", 20}, {"Interval", 10}, {"Info", kLast}};
// Receiver is by far the widest field with 500 bytes: it starts at offset 144, which puts Subject
// at 644 and CheckFlag at 784.
constexpr CgiTextField k8231[] = {{"Action", 20},   {"ConnectOnBoot", 10}, {"User", 20},
                                  {"Pass", 20},     {"Mail", 10},          {"MailServer", 30},
                                  {"Sender", 30},   {"Receiver", 500},     {"Subject", 100},
                                  {"MailUser", 20}, {"MailPassWord", 20},  {"CheckFlag", kLast}};
constexpr CgiTextField k8232[] = {{"Admin", 20}, {"aPass", kLast}};
// Keys are compared with case, so "admin" here and "Admin" in 8232 are different keys.
constexpr CgiTextField k8233[] = {{"Language", 10}, {"UseNtp", 10}, {"SYS", 4}, {"admin", kLast}};
constexpr CgiTextField k8234[] = {{"Language", kLast}};
constexpr CgiTextField k8235[] = {{"GPIOIN0", 10},  {"GPIOIN1", 10},  {"GPIOOUT1", 10}, {"GPIOOUT2", 10},
                                  {"GPIOOUT3", 10}, {"GPIOOUT4", 10}, {"Interval", 10}};
// The outputs have other keys than in 8235: a value read there as "GPIOOUT1" has to be set here as
// "GPIO1Out".
constexpr CgiTextField k8236[] = {{"GPIO1Out", 4}, {"GPIO2Out", 4}, {"GPIO3Out", 4}, {"GPIO4Out", 4}};
// The fourth field is MIRROR, while the otherwise similar 4122 has FLC in that place and fields of
// 4 bytes instead of 10.
constexpr CgiTextField k8237[] = {{"AES", 10}, {"BLC", 10}, {"AGC", 10}, {"MIRROR", 10}};
constexpr CgiTextField k8238[] = {{"AES", 10}, {"BLC", 10}, {"AGC", 10}, {"MIRROR", 10}};
// Point names carry one digit without a leading zero, unlike the PName keys of 4130. The one with
// number N starts at 44 + 20 * N.
constexpr CgiTextField k8239[] = {
    {"PTZModel", 10},   {"Speed", 10},      {"CameraID", 10},   {"Baudrate", 10},   {"PointName0", 20},
    {"PointName1", 20}, {"PointName2", 20}, {"PointName3", 20}, {"PointName4", 20}, {"PointName5", 20},
    {"PointName6", 20}, {"PointName7", 20}, {"PointName8", 20}, {"PointName9", 20}};
constexpr CgiTextField k8240[] = {{"Baudrate", 8}, {"CameraID", 4}, {"PTZModel", kLast}};
constexpr CgiTextField k8241[] = {{"Speed", 10}, {"Dir", 20}, {"PointName", 20}, {"RemoveName", kLast}};
// The blanks and the equals sign are part of the key, so Get and Set need the whole text "DVRtype
// = " to find the field.
constexpr CgiTextField k8242[] = {{"DVRtype = ", kLast}};
constexpr CgiTextField k8243[] = {{"Dir", kLast}};
// Maps ids to the arrays above; ids with the same record share one array. The spans refer to
// static arrays, so what CgiTextLayout returns stays valid for the whole run.
constexpr struct {
  int id;
  std::span<const CgiTextField> fields;
} kLayouts[] = {
    {4097, k4097},
    {4098, k4097},
    {4099, k4099},
    {4100, k4099},
    {4101, k4101},
    {4102, k4102},
    {4103, k4102},
    {4106, k4106},
    {4107, k4106},
    {4108, k4108},
    {4109, k4109},
    {4110, k4110},
    {4111, k4110},
    {4112, k4112},
    {4113, k4112},
    {4114, k4114},
    {4115, k4115},
    {4116, k4116},
    {4117, std::span<const CgiTextField>(k4116, 19)},  // the settable fields of 4116
    {4118, k4118},
    {4119, k4118},
    {4120, k4120},
    {4121, k4120},
    {4122, k4122},
    {4123, k4122},
    {4124, k4124},
    {4125, k4125},
    {4126, k4126},
    {4127, k4127},
    {4128, k4128},
    {4129, k4129},
    {4130, k4130},
    {4131, k4131},
    {4132, k4132},
    {4133, k4133},
    {4134, k4134},
    {4135, k4135},
    {4136, k4136},
    {8195, k8195},
    {8196, k8196},
    {8197, k8197},
    {8201, k8201},
    {8202, k8202},
    {8203, k8203},
    {8204, k8204},
    {8205, k8205},
    {8206, k8206},
    {8207, k8207},
    {8208, k8208},
    {8209, k8209},
    {8210, k8210},
    {8211, k8211},
    {8212, k8212},
    {8213, k8213},
    {8215, k8215},
    {8216, k8216},
    {8218, k8218},
    {8219, k8219},
    {8220, k8220},
    {8221, k8221},
    {8222, k8222},
    {8223, k8223},
    {8224, k8223},
    {8225, k8225},
    {8226, k8226},
    {8227, k8227},
    {8228, k8228},
    {8229, k8229},
    {8230, k8230},
    {8231, k8231},
    {8232, k8232},
    {8233, k8233},
    {8234, k8234},
    {8235, k8235},
    {8236, k8236},
    {8237, k8237},
    {8238, k8238},
    {8239, k8239},
    {8240, k8240},
    {8241, k8241},
    {8242, k8242},
    {8243, k8243},
};

}  // namespace

// An id without an entry, such as 8214 with its own CgiUserList, gives an empty layout. A
// CgiTextRecord of such an id consists of the id word alone.
std::span<const CgiTextField> CgiTextLayout(int id) {
  for (const auto& l : kLayouts)
    if (l.id == id) return l.fields;
  return {};
}

// Sums the widths of the fields before index. An index at or past the end gives the size of the
// whole record, which the constructor relies on: for 4106, index 2 gives 12 and index 4 gives 20.
size_t CgiTextFieldOffset(std::span<const CgiTextField> layout, size_t index) {
  size_t offset = sizeof(int32_t);
  for (size_t i = 0; i < index && i < layout.size(); ++i) offset += layout[i].width;
  return offset;
}

// The layout must be set before the size can be computed from it. m_bytes views the buffer of
// m_storage, so m_storage must not be resized afterwards.
CgiTextRecord::CgiTextRecord(int id) : m_layout(CgiTextLayout(id)) {
  const size_t bytes = CgiTextFieldOffset(m_layout, m_layout.size());
  // Rounds up to whole 32-bit words: 258 bytes take 65 words. Even an empty layout gives one word,
  // so the id below has a place. The zeros make each field read as empty text.
  m_storage.assign((bytes + 3) / 4, 0);
  m_bytes = std::span<char>(reinterpret_cast<char*>(m_storage.data()), m_storage.size() * 4);
  m_storage[0] = static_cast<uint32_t>(id);
}

// Gives nullptr for an index past the layout. A field may start at an odd offset, so access it as
// characters.
char* CgiTextRecord::Field(size_t index) {
  return index < m_layout.size() ? m_bytes.data() + CgiTextFieldOffset(m_layout, index) : nullptr;
}

std::string CgiTextRecord::Get(std::string_view key) const {
  for (size_t i = 0; i < m_layout.size(); ++i) {
    if (m_layout[i].key != key) continue;
    const char* f = m_bytes.data() + CgiTextFieldOffset(m_layout, i);
    // The width bounds the search for the terminator, so a field filled to its last byte does not
    // run on into the next one.
    return std::string(f, strnlen(f, m_layout[i].width));
  }
  return {};
}

void CgiTextRecord::Set(std::string_view key, std::string_view value) {
  for (size_t i = 0; i < m_layout.size(); ++i) {
    if (m_layout[i].key != key) continue;
    char* f = Field(i);
    // The smallest width in the tables is 4, so width - 1 cannot wrap. A value "12345" for such a
    // field is stored as "123".
    const size_t n = std::min<size_t>(value.size(), m_layout[i].width - 1u);
    std::memcpy(f, value.data(), n);
    // Ends the text for a shorter value than before; older bytes may remain behind the zero, where
    // Get does not look. An unknown key leaves the record unchanged.
    f[n] = 0;
    return;
  }
}

// Goes through all slots whatever count says, so unused pointers must be null before the call.
// Clearing them afterwards makes a second call harmless, since free accepts null.
void FreeCgiUserList(CgiUserList& list) {
  for (int i = 0; i < kCgiMaxUsers; ++i) {
    std::free(list.names[i]);
    std::free(list.privileges[i]);
    list.names[i] = list.privileges[i] = nullptr;
  }
  list.count = 0;
}

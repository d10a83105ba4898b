// The window-placement record (app/core/placement.h) in quorvel.ini: eleven
// 32-bit fields as hex digits, two a byte, and a checksum byte. Either the
// input is the whole file, loaded as it is, or its first 44 bytes are a
// record saved into the rest of it as the file. A record goes to bytes and
// back unchanged both ways; a loaded record is the one the file's text
// spells (as ini_model.h reads it), and there is one exactly when the file
// spells one; a saved one loads back as it was, over whatever it held.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "app/core/placement.h"
#include "engine/profile.h"
#include "fuzz_files.h"
#include "fuzz_util.h"
#include "ini_model.h"

namespace {

using qvl::fuzz::Require;
namespace ini = qvl::fuzz::ini;
using Bytes = std::array<std::uint8_t, qvl::WindowPlacement::kBytes>;

// The value the record's key must hold: upper-case hex, then the checksum.
std::string HexOf(const Bytes& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    unsigned sum = 0;
    for (std::uint8_t b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
        sum += b;
    }
    text += kHex[(sum >> 4) & 15];
    text += kHex[sum & 15];
    return text;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Both ways between a record and its bytes lose nothing.
void RequireRoundTrips(const qvl::WindowPlacement& p) {
    const Bytes bytes = p.toBytes();
    Require(qvl::WindowPlacement::fromBytes(bytes).toBytes() == bytes, "a record changes on its way through bytes");
}

qvl::WindowPlacement Load(const qvl::fuzz::Folder& folder, bool& loaded) {
    qvl::WindowPlacement p;
    p.normal = {-7, -7, -7, -7};  // a load that fails must leave it as it is
    const qvl::WindowPlacement untouched = p;
    loaded = qvl::LoadWindowPlacement(p, folder.wide());
    if (!loaded) Require(p.toBytes() == untouched.toBytes(), "a failed load changed the record");
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const qvl::fuzz::Folder folder("placement");
    if (size == 0) return 0;
    const std::string path = folder.file("quorvel.ini");
    const bool save = data[0] & 1;
    ++data, --size;

    if (!save) {
        qvl::fuzz::WriteFile(path, data, size);
        bool loaded = false;
        const qvl::WindowPlacement p = Load(folder, loaded);
        // The record is the one the file's text spells under [Window]
        // Placement, as ini_model.h reads it, and only then is there one.
        const std::string text = ini::Decode({reinterpret_cast<const char*>(data), size});
        const auto value = ini::Find(text, "Window", "Placement");
        const auto expected = value ? ini::RecordOf(*value, qvl::WindowPlacement::kBytes) : std::nullopt;
        Require(loaded == expected.has_value(), "a record is loaded or refused otherwise than the file spells it");
        if (!loaded) return 0;
        Require(std::equal(expected->begin(), expected->end(), p.toBytes().begin()), "a loaded record is not the file's");
        RequireRoundTrips(p);
        // Saving what was loaded and loading it again gives it back.
        qvl::SaveWindowPlacement(p, folder.wide());
        bool again = false;
        Require(Load(folder, again).toBytes() == p.toBytes() && again, "a record saved as loaded reads otherwise");
        return 0;
    }

    Bytes bytes{};
    const std::size_t taken = std::min(size, bytes.size());
    std::memcpy(bytes.data(), data, taken);
    const qvl::WindowPlacement p = qvl::WindowPlacement::fromBytes(bytes);
    Require(p.toBytes() == bytes, "bytes change on their way through a record");
    RequireRoundTrips(p);
    qvl::fuzz::WriteFile(path, data + taken, size - taken);
    qvl::SaveWindowPlacement(p, folder.wide());
    const std::string written = ini::Decode(qvl::fuzz::ReadFile(path));
    // Under the key's own spelling when the file already had it.
    Require(Upper(written).find("=" + HexOf(bytes)) != std::string::npos, "a saved record is not spelled as it should be");
    bool loaded = false;
    const qvl::WindowPlacement back = Load(folder, loaded);
    Require(loaded, "a saved record does not load");
    Require(back.toBytes() == bytes, "a saved record loads otherwise");
    // A record of another length is no record.
    const qvl::profile::Snapshot file(qvl::profile::FileIn(folder.wide(), qvl::kPlacementFileName));
    std::uint8_t shorter[qvl::WindowPlacement::kBytes - 1];
    Require(!file.readStruct(L"Window", L"Placement", shorter, sizeof shorter), "a record reads as a shorter one");
    return 0;
}

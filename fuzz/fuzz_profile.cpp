// The INI layer (engine/profile.h) on arbitrary file bytes: one key written
// into them, or several in one write, then read back. Each key reads back
// as last written (an integer, any text read as an integer, or a hex
// record), under its own spelling and another (other ASCII case, blanks);
// every other key of the file reads as it did before; after one key, the
// file's lines are the old ones with exactly its line changed or added (its
// section too when it was missing), whatever the file's encoding and line
// breaks. Or the whole settings record saved over the bytes and loaded back
// equal. A Latin-1 file holds only what Latin-1 can: names beyond it are
// written as "?" and only the others are checked for reading back.
//
// The input is the file's bytes, then a trailer of what to write, then the
// trailer's length in the last byte (so any settings file is a seed).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/conversionsettings.h"
#include "engine/profile.h"
#include "foundation/textcodec.h"
#include "fuzz_files.h"
#include "fuzz_util.h"
#include "ini_model.h"

namespace {

using qvl::fuzz::Finding;
using qvl::fuzz::Require;
namespace ini = qvl::fuzz::ini;
namespace profile = qvl::profile;

constexpr std::size_t kMaxKeys = 48;  // keys compared before and after, enough for any seed
constexpr std::int32_t kFallbackA = -0x1234567, kFallbackB = 0x7654321;

// A name as the layer can store it: no line break, no "]" in a section, no
// "=" in a key, and a key that does not read as a section line.
std::wstring Storable(std::wstring name, bool section) {
    for (wchar_t& c : name)
        if (c == L'\r' || c == L'\n' || (section && c == L']') || (!section && c == L'=')) c = L'_';
    if (!section) {
        const auto first = name.find_first_not_of(std::wstring(L" \t\0", 3));
        if (first != std::wstring::npos && name[first] == L'[') name[first] = L'_';
    }
    return name;
}

// The same name as the layer must find it: other ASCII case, blanks around.
std::wstring Respelled(std::wstring name, std::uint8_t how) {
    if (how & 1)
        for (wchar_t& c : name)
            if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z')) c ^= 0x20;
    if (how & 2) name = L" " + name;
    if (how & 4) name += L"\t";
    return name;
}

std::wstring Wide(const std::string& utf8) { return qvl::FromUtf8Escaped(utf8); }

// What a snapshot says of one key: both fallbacks tell a missing key from
// one that holds either, and the record reader gets the value's own length.
struct Reading {
    std::int32_t a = 0, b = 0;
    bool record = false;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Reading&) const = default;
};

Reading Read(const profile::Snapshot& file, const ini::Key& key) {
    Reading r;
    const std::wstring section = Wide(key.section), name = Wide(key.key);
    r.a = file.readInt(section, name, kFallbackA);
    r.b = file.readInt(section, name, kFallbackB);
    if (key.value.size() >= 2 && key.value.size() % 2 == 0) {
        r.bytes.resize(key.value.size() / 2 - 1);
        r.record = file.readStruct(section, name, r.bytes.data(), r.bytes.size());
        if (!r.record) r.bytes.clear();
    }
    return r;
}

// Each key the text lists reads as ini_model.h finds it: integer and record,
// or missing.
void RequireReadAsModel(const profile::Snapshot& file, const std::string& text) {
    for (const ini::Key& k : ini::Keys(text, kMaxKeys)) {
        const Reading r = Read(file, k);
        // A key under a later section of an earlier one's name is not found.
        const auto value = ini::Find(text, k.section, k.key);
        if (!value) {
            Require(r.a == kFallbackA && r.b == kFallbackB && !r.record, "a key found where none is");
            continue;
        }
        Require(r.a == ini::IntOf(*value, kFallbackA) && r.b == ini::IntOf(*value, kFallbackB),
                "a key reads otherwise than its value says");
        if (k.value.size() >= 2 && k.value.size() % 2 == 0) {
            const auto record = ini::RecordOf(*value, k.value.size() / 2 - 1);
            Require(r.record == record.has_value() && (!record || r.bytes == *record),
                    "a record reads otherwise than its value says");
        }
    }
}

// Every key listed in either text other than `skip` reads the same in both.
template <class Skip>
void RequireOthersKept(const profile::Snapshot& before, const profile::Snapshot& after, const std::string& oldText,
                       const std::string& newText, Skip skip) {
    std::vector<ini::Key> keys = ini::Keys(oldText, kMaxKeys);
    for (ini::Key& k : ini::Keys(newText, kMaxKeys)) keys.push_back(std::move(k));
    for (const ini::Key& k : keys) {
        if (skip(k)) continue;
        Require(Read(before, k) == Read(after, k), "writing one key changed another");
    }
}

// The new lines are the old ones with one line replaced, one inserted, or a
// section and its key appended.
void RequireOneLineChanged(const std::string& oldText, const std::string& newText) {
    const auto a = ini::Lines(oldText), b = ini::Lines(newText);
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    if (b.size() == a.size()) Require(prefix + suffix + 1 >= a.size(), "a write changed more than one line");
    else if (b.size() == a.size() + 1) Require(prefix + suffix >= a.size(), "a write changed lines beside its own");
    else if (b.size() == a.size() + 2) Require(prefix == a.size(), "a new section did not go at the end");
    else Finding("a write added more than a section and its key");
}

std::wstring Hex(std::uint32_t u, bool upper) {
    const wchar_t* digits = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
    std::wstring text;
    do {
        text.insert(text.begin(), digits[u & 15u]);
        u >>= 4;
    } while (u != 0);
    return text;
}

// The number as a settings file may spell it.
std::wstring IntText(std::int32_t v, std::uint8_t how) {
    std::wstring text;
    const auto u = static_cast<std::uint32_t>(v);
    switch (how % 6) {
    case 0: text = std::to_wstring(v); break;
    case 1: text = L"0x" + Hex(u, false); break;
    case 2: text = L"0x" + Hex(u, true); break;
    case 3: text = L"-" + std::to_wstring(0u - u); break;  // the same value, wrapped
    case 4: text = (v >= 0 ? L"+" : L"") + std::to_wstring(v); break;
    default: text = std::to_wstring(v) + L"  ; note"; break;  // text after the number
    }
    // Quotes go around the number itself: what they hold is not trimmed.
    if (how & 0x10) text = L"\"" + text + L"\"";
    else if (how & 0x20) text = L"'" + text + L"'";
    if (how & 0x08) text = L" \t" + text + L" ";
    return text;
}

void CheckSettings(const qvl::fuzz::Folder& folder, std::string_view bytes, FuzzedDataProvider& in) {
    const std::string path = folder.file("settings.ini");
    qvl::fuzz::WriteFile(path, bytes.data(), bytes.size());
    qvl::ConversionSettings chosen;
    for (std::size_t i = 0; i < qvl::kIconSizeFlagCount; ++i) chosen.iconSizeFlags.set(i, in.ConsumeBool());
    chosen.interpolationMode = in.ConsumeIntegral<std::int32_t>();
    chosen.entryFormat = in.ConsumeIntegralInRange(0, 1);
    chosen.fit = in.ConsumeIntegralInRange(0, 1);
    chosen.orientation = in.ConsumeIntegralInRange(0, 1);
    chosen.colour = in.ConsumeIntegralInRange(0, 1);

    const std::wstring where = folder.wide();
    const profile::Snapshot before(profile::FileIn(where, qvl::kSettingsFileName));
    chosen.save(where);
    qvl::ConversionSettings loaded;
    Require(loaded.load(where) == profile::FileState::read, "saved settings are not read");
    Require(loaded.iconSizeFlags == chosen.iconSizeFlags, "sizes read back otherwise");
    Require(loaded.interpolationMode == chosen.interpolationMode, "mode reads back otherwise");
    Require(loaded.entryFormat == chosen.entryFormat && loaded.fit == chosen.fit, "format or fit reads back otherwise");
    Require(loaded.orientation == chosen.orientation && loaded.colour == chosen.colour,
            "orientation or colour reads back otherwise");
    const std::string written = qvl::fuzz::ReadFile(path);
    const profile::Snapshot after(profile::FileIn(where, qvl::kSettingsFileName));
    RequireOthersKept(before, after, ini::Decode(bytes), ini::Decode(written), [](const ini::Key& k) {
        for (const char* s : {"IconSizeFlags", "Interpolation", "EntryFormat", "Fit", "Source"})
            if (ini::SameName(k.section, s)) return true;
        return false;
    });
}

// One key to write and what it must read back as.
struct Write {
    std::wstring section, key, value;
    std::vector<std::uint8_t> record;  // op 2: a hex record
    bool isRecord = false;
    std::int32_t number = 0;  // what readInt gives back
    bool checked = true;      // false: names a Latin-1 file cannot hold
};

Write Choose(FuzzedDataProvider& in, int op, const std::vector<ini::Key>& oldKeys, bool latin1, bool keepLatin1) {
    Write w;
    // Half of the time a section, or a key, that the file already holds.
    const std::uint8_t pick = in.ConsumeIntegral<std::uint8_t>();
    const ini::Key* existing = oldKeys.empty() ? nullptr : &oldKeys[pick % oldKeys.size()];
    w.section = existing && (pick & 0x40) ? Wide(existing->section) : Storable(Wide(in.ConsumeRandomLengthString(12)), true);
    w.key = existing && (pick & 0x80) ? Wide(existing->key) : Storable(Wide(in.ConsumeRandomLengthString(12)), false);
    if (op == 0) {
        w.number = in.ConsumeIntegral<std::int32_t>();
        w.value = IntText(w.number, in.ConsumeIntegral<std::uint8_t>());
    } else if (op == 1) {
        w.value = Storable(Wide(in.ConsumeRandomLengthString(24)), true);
    } else {
        w.isRecord = true;
        w.record = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 48));
    }
    if (latin1) {
        if (keepLatin1) {
            w.section = ini::InLatin1(w.section);
            w.key = ini::InLatin1(w.key);
        }
        w.checked = ini::InLatin1(w.section) == w.section && ini::InLatin1(w.key) == w.key;
        w.value = ini::InLatin1(w.value);  // as it will read; a value takes no part in finding a key
    }
    if (op == 1) w.number = ini::IntOf(qvl::ToUtf8(w.value), kFallbackA);
    return w;
}

bool SameKey(const Write& w, const ini::Key& k) {
    return ini::SameName(k.section, qvl::ToUtf8(w.section)) && ini::SameName(k.key, qvl::ToUtf8(w.key));
}

bool SameKey(const Write& a, const Write& b) {
    return ini::SameName(qvl::ToUtf8(a.section), qvl::ToUtf8(b.section)) &&
           ini::SameName(qvl::ToUtf8(a.key), qvl::ToUtf8(b.key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const qvl::fuzz::Folder folder("profile");
    if (size == 0) return 0;
    const std::size_t trailer = std::min<std::size_t>(data[size - 1] % 65u, size - 1);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size - 1 - trailer);
    FuzzedDataProvider in(data + bytes.size(), trailer);

    // 0 an integer, 1 any text, 2 a record, 3 the settings, 4 several keys at once.
    const int op = in.ConsumeIntegralInRange(0, 4);
    if (op == 3) return CheckSettings(folder, bytes, in), 0;

    const std::string oldText = ini::Decode(bytes);
    const std::vector<ini::Key> oldKeys = ini::Keys(oldText, kMaxKeys);
    const bool latin1 = ini::EncodingOf(bytes) == ini::Encoding::latin1;
    std::vector<Write> writes;
    const int count = op == 4 ? in.ConsumeIntegralInRange(2, 4) : 1;
    const bool keepLatin1 = op == 4 || in.ConsumeBool();
    for (int i = 0; i < count; ++i) writes.push_back(Choose(in, op == 4 ? in.ConsumeIntegralInRange(0, 1) : op, oldKeys,
                                                          latin1, keepLatin1));
    const std::uint8_t spelling = in.ConsumeIntegral<std::uint8_t>();

    const std::string path = folder.file("f.ini");
    qvl::fuzz::WriteFile(path, bytes.data(), bytes.size());
    const std::wstring file = profile::FileIn(folder.wide(), L"f.ini");
    const profile::Snapshot before(file);
    Require(before.state() == profile::FileState::read, "a small regular file is not read");
    RequireReadAsModel(before, oldText);
    bool written = false;
    if (op == 4) {
        std::vector<profile::KeyValue> entries;
        for (const Write& w : writes) entries.push_back({w.section, w.key, w.value});
        written = profile::WriteStrings(entries, file);
    } else if (op == 2) {
        written = profile::WriteStruct(writes[0].section, writes[0].key, writes[0].record.data(),
                                       writes[0].record.size(), file);
    } else {
        written = profile::WriteString(writes[0].section, writes[0].key, writes[0].value, file);
    }
    Require(written, "a small regular file is not written");
    const profile::Snapshot after(file);
    Require(after.state() == profile::FileState::read, "a written file is not read");
    const std::string newBytes = qvl::fuzz::ReadFile(path);

    // Each key reads back as last written, under its own spelling and another.
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const Write& w = writes[i];
        bool later = false;
        for (std::size_t j = i + 1; j < writes.size(); ++j) later = later || SameKey(w, writes[j]);
        if (later || !w.checked) continue;
        for (std::uint8_t how : {std::uint8_t{0}, spelling}) {
            const std::wstring s = Respelled(latin1 ? ini::InLatin1(w.section) : w.section, how),
                               k = Respelled(latin1 ? ini::InLatin1(w.key) : w.key, how >> 3);
            if (w.isRecord) {
                std::vector<std::uint8_t> back(w.record.size());
                Require(after.readStruct(s, k, back.data(), back.size()) && back == w.record,
                        "a record reads back otherwise");
                std::vector<std::uint8_t> longer(w.record.size() + 1);
                Require(!after.readStruct(s, k, longer.data(), longer.size()), "a record reads as one of another length");
            } else {
                Require(after.readInt(s, k, kFallbackA) == w.number, "a key reads back otherwise");
            }
        }
    }

    const std::string newText = ini::Decode(newBytes);
    RequireReadAsModel(after, newText);
    if (op != 4) RequireOneLineChanged(oldText, newText);
    RequireOthersKept(before, after, oldText, newText, [&](const ini::Key& k) {
        for (const Write& w : writes) {
            if (SameKey(w, k)) return true;
            if (latin1) {
                const Write held{ini::InLatin1(w.section), ini::InLatin1(w.key), {}, {}, false, 0, true};
                if (SameKey(held, k)) return true;
            }
        }
        return false;
    });
    return 0;
}

#pragma once
// The command line's files: its FILE arguments and the lines of its
// --files-from lists, in order.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "batch/pool.h"

namespace qvl::cli {

// The names the command line is given, held as they come and read back once
// by the batch. Past kInMemoryBytes they move to a scratch file (one the
// system removes however the program ends), so a list of millions of names
// costs the batch its files in hand, not the list. Where no scratch file can
// be made they stay in memory.
class NameSpool final : public iFileSequence {
public:
    // At most this many names: more than a batch of hours, and a bound on
    // what `yes x.png | quorvel-cli --files-from -` writes before it is told.
    static constexpr std::size_t kMostNames = std::size_t{1} << 24;
    static constexpr std::size_t kInMemoryBytes = std::size_t{1} << 20;

    NameSpool() = default;
    ~NameSpool() override;
    NameSpool(const NameSpool&) = delete;
    NameSpool& operator=(const NameSpool&) = delete;

    enum class Added { taken, tooMany, unwritable };
    // Appends a name, bytes as FromUtf8Escaped reads them; unwritable (with
    // errno set) when the scratch file could not take it.
    Added add(std::string_view name);
    Added add(const std::wstring& name);

    std::size_t size() const override { return count_; }
    // How many of the names the drop filter refuses.
    std::size_t refused() const { return refused_; }

    // Reading starts again at the first name.
    void rewind();
    // Throws std::runtime_error when the scratch file cannot be read back.
    std::wstring next() override;
    // What went wrong in reading back, if anything did.
    const std::string& failure() const { return failure_; }

private:
    Added append(std::string_view name, bool accepted);
    [[noreturn]] void fail(int error);

    std::string memory_;  // records (a 4-byte length, then the name) until they move out
    std::FILE* file_ = nullptr;
    std::string failure_;
    std::size_t readAt_ = 0;  // in memory_
    std::size_t count_ = 0;
    std::size_t refused_ = 0;
    bool writing_ = true;
    bool scratchTried_ = false;
};

// How the reading of a list ended.
struct ListEnd {
    enum Kind {
        read,        // every line is a name now
        unreadable,  // `error` says why
        longLine,    // line `line` (from 1) is longer than a path can be
        tooMany,     // more than NameSpool::kMostNames names in all
        unwritable,  // the spool could not take a name: `error` says why
    } kind = read;
    std::size_t line = 0;
    int error = 0;
};

// Appends the names of the list file `path` ("-": stdin): one a line, as
// bytes (UTF-8 on Windows), a trailing CR dropped, empty lines skipped. A
// line longer than a path can be (kLongestName) is no name: reading stops
// there, so a list without line breaks costs no more than one name.
ListEnd ReadFileList(const std::wstring& path, NameSpool& into);

}  // namespace qvl::cli

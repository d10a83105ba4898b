#include "app/cli/filelist.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "app/cli/arguments.h"
#include "foundation/textcodec.h"
#include "intake/filter.h"

namespace qvl::cli {

NameSpool::~NameSpool() {
    if (file_ != nullptr) std::fclose(file_);
}

NameSpool::Added NameSpool::add(std::string_view name) {
    return append(name, IsAcceptedFile(FromUtf8Escaped(name)));
}

NameSpool::Added NameSpool::add(const std::wstring& name) { return append(ToUtf8Escaped(name), IsAcceptedFile(name)); }

NameSpool::Added NameSpool::append(std::string_view name, bool accepted) {
    if (count_ >= kMostNames) return Added::tooMany;
    const auto length = static_cast<std::uint32_t>(name.size());
    char prefix[sizeof length];
    std::memcpy(prefix, &length, sizeof length);
    memory_.append(prefix, sizeof prefix).append(name);
    if (memory_.size() > kInMemoryBytes && !scratchTried_) {
        scratchTried_ = true;
        file_ = OpenScratchFile();
    }
    if (file_ != nullptr) {
        errno = 0;
        if (std::fwrite(memory_.data(), 1, memory_.size(), file_) != memory_.size()) {
            if (errno == 0) errno = EIO;
            return Added::unwritable;
        }
        memory_.clear();
    }
    ++count_;
    if (!accepted) ++refused_;
    return Added::taken;
}

void NameSpool::rewind() {
    readAt_ = 0;
    writing_ = false;
    if (file_ != nullptr && (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)) fail(errno);
}

void NameSpool::fail(int error) {
    failure_ = std::string("cannot read the names given back from the temporary file (") + std::strerror(error) + ")";
    throw std::runtime_error(failure_);
}

std::wstring NameSpool::next() {
    if (writing_) rewind();
    std::uint32_t length = 0;
    if (file_ == nullptr) {
        std::memcpy(&length, memory_.data() + readAt_, sizeof length);
        const std::string_view name(memory_.data() + readAt_ + sizeof length, length);
        readAt_ += sizeof length + length;
        return FromUtf8Escaped(name);
    }
    std::string name;
    if (std::fread(&length, sizeof length, 1, file_) == 1) {
        name.resize(length);
        if (length == 0 || std::fread(name.data(), 1, length, file_) == length) return FromUtf8Escaped(name);
    }
    fail(std::ferror(file_) != 0 && errno != 0 ? errno : EIO);
}

ListEnd ReadFileList(const std::wstring& path, NameSpool& into) {
    std::FILE* file = OpenForReading(path);
    if (file == nullptr) return {ListEnd::unreadable, 0, errno};
    errno = 0;
    ListEnd end;
    std::size_t number = 0;
    std::string line;
    // A completed line: a CR before its break dropped, an empty one skipped.
    const auto take = [&] {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!FitsAPath(line)) {
            end = {ListEnd::longLine, number, 0};
        } else if (!line.empty()) {
            const NameSpool::Added added = into.add(line);
            if (added == NameSpool::Added::tooMany) end = {ListEnd::tooMany, number, 0};
            if (added == NameSpool::Added::unwritable) end = {ListEnd::unwritable, number, errno};
        }
        line.clear();
        return end.kind == ListEnd::read;
    };
    char buffer[65536];
    std::size_t n = 0;
    bool going = true;
    while (going && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        for (std::size_t at = 0; going && at < n;) {
            const void* found = std::memchr(buffer + at, '\n', n - at);
            const std::size_t stop = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - buffer) : n;
            line.append(buffer + at, stop - at);
            // The CR that may end the line is one byte more.
            if (line.size() > kLongestName.bytes + 1) {
                end = {ListEnd::longLine, number + 1, 0};
                going = false;
            } else if (found != nullptr) {
                going = take();
            }
            at = stop + 1;
        }
    }
    if (going && std::ferror(file) != 0) end = {ListEnd::unreadable, 0, errno != 0 ? errno : EIO};
    if (file != stdin) std::fclose(file);
    if (end.kind == ListEnd::read && !line.empty()) take();
    return end;
}

}  // namespace qvl::cli

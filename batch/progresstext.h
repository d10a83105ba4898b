#pragma once
// What the progress dialogs show beside the batch's own texts: how far it
// is, how long it may still take, how many lists wait behind it. Both shells
// read them from here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvl {

// "12 of 500": files reported of files requested.
std::wstring ProgressCountText(std::uint32_t reported, std::uint32_t requested);

// An estimate of the time left once the batch has run for 2 s and reported
// a file ("about 40 s left", "about 3 min left", "about 1 h 5 min left");
// empty before, and once every file is reported. The rate is the batch's
// own so far, so one slow file moves it little.
std::wstring TimeLeftText(double elapsedSeconds, std::uint32_t reported, std::uint32_t requested);

// The dialog's caption: the program's name, and how many lists (drops,
// opened files, hand-overs) wait for the batch in hand: "quorvel",
// "quorvel - 1 list waiting", "quorvel - 3 lists waiting".
std::wstring ProgressCaption(std::wstring_view program, std::size_t waiting);

}  // namespace qvl

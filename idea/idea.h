// IDEA block cipher on single 64-bit blocks under a 128-bit key.
//
// A word is an unsigned 16-bit integer. A user key is 8 words, the most significant first; a
// key schedule is 52 words (six per round for eight rounds, then four for the output
// transformation); a block is 4 words, X1 first. Deciphering is enciphering under the inverted
// schedule. The module keeps no state: calls on different arrays may run on different threads
// at once, but a schedule must not be written while a call reads it.
#pragma once

#include <cstdint>
#include <span>

using IdeaUserKey = std::span<const std::uint16_t, 8>;
using IdeaKeySchedule = std::span<std::uint16_t, 52>;
using IdeaConstKeySchedule = std::span<const std::uint16_t, 52>;
using IdeaBlock = std::span<std::uint16_t, 4>;
using IdeaConstBlock = std::span<const std::uint16_t, 4>;

// Fills schedule with the 52 encryption subkeys of user_key.
void Idea_ExpandUserKey(IdeaUserKey user_key, IdeaKeySchedule schedule);

// Fills decryption with the schedule that undoes encryption; both may be the same array.
void Idea_InvertKey(IdeaConstKeySchedule encryption, IdeaKeySchedule decryption);

// Runs the block in through the eight rounds and the output transformation under schedule into
// out; in and out may be the same block.
void Idea_Crypt(IdeaConstBlock in, IdeaBlock out, IdeaConstKeySchedule schedule);

// IDEA on many blocks at once (ECB), for whole files. Blocks are in their stream form: each
// word two bytes, high byte first. Every variant gives the same bytes as Idea_Crypt block by
// block; the fastest one the CPU supports is chosen at the first call.
//
// VEXLAN_PORTABLE_ENGINES=1 in the environment (read once, at the first call) forces the
// portable variant, the plain C++ one that every build has, so that it can be tested and
// measured on any machine; the DES bulk engine reads the same switch.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "idea/idea.h"

// Runs in.size() / 8 blocks from in through Idea_Crypt under schedule into out; in and out have
// the same size, a multiple of 8, and are either the same memory or do not overlap. Any
// alignment. Deciphering is this under the inverted schedule.
void Idea_CryptBlocks(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                      IdeaConstKeySchedule schedule);

// The name of the variant that Idea_CryptBlocks uses.
std::string_view Idea_BulkVariantName();

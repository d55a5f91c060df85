// The eight DES S-boxes as gate circuits over bit slices, for the bitsliced engines and their
// tests. Nothing outside des/ and its tests includes this header.
//
// Box n takes its six input bits a1 to a6 (a1 and a6 pick the row, a2 to a5 the column) and
// XORs its four output bits into o1 to o4 (o1 the most significant). Every operand is a word of
// slices, one block per bit, so one call runs the box on as many blocks as a word has bits.
//
// The circuits are Roman Rusakov's published expressions for AND, OR, XOR, NOT and AND-NOT
// gates (49, 44, 46, 33, 48, 46, 46 and 41 gates). A wire is named by its truth table over five
// of the box's inputs (the sixth, a different one per box, enters last), so a reader can check
// each gate; the test of the circuits runs every box on all 64 inputs against the standard's
// table.
#pragma once

namespace des::sbox_circuits {
namespace {  // each variant's translation unit gets its own copy, built for its own CPU

// x AND NOT y: one instruction where the CPU has it.
template <class Word>
inline Word andn(Word x, Word y) {
  // Only y is complemented, so the operands cannot trade places: x = 0xC and y = 0xA give 0x4, the
  // other way round 0x2.
  return x & ~y;
}

// Takes a2 last. The names follow from a1 = 55555555, a3 = 33333333, a4 = 0F0F0F0F, a5 = 00FF00FF
// and a6 = 0000FFFF, so the leftmost bit of a name stands for all five clear and the rightmost for
// all five set. The outputs are XORed into, never assigned: they have to hold a value beforehand,
// zero if the caller wants the bare box output.
template <class Word>
inline void S1(Word a1, Word a2, Word a3, Word a4, Word a5, Word a6, Word& o1, Word& o2, Word& o3,
               Word& o4) {
  // Checking a gate by its name: a1 AND NOT a5 is 55555555 & FF00FF00 = 55005500.
  const Word x55005500 = andn(a1, a5);
  const Word x5A0F5A0F = a4 ^ x55005500;
  const Word x3333FFFF = a3 | a6;
  const Word x66666666 = a1 ^ a3;
  const Word x22226666 = x3333FFFF & x66666666;
  const Word x2D2D6969 = a4 ^ x22226666;
  const Word x25202160 = andn(x2D2D6969, x5A0F5A0F);

  const Word x00FFFF00 = a5 ^ a6;
  const Word x33CCCC33 = a3 ^ x00FFFF00;
  const Word x4803120C = andn(x5A0F5A0F, x33CCCC33);
  const Word x2222FFFF = a6 | x22226666;
  const Word x6A21EDF3 = x4803120C ^ x2222FFFF;
  const Word x4A01CC93 = andn(x6A21EDF3, x25202160);

  const Word x5555FFFF = a1 | a6;
  const Word x7F75FFFF = x6A21EDF3 | x5555FFFF;
  const Word x00D20096 = andn(a5, x2D2D6969);
  const Word x7FA7FF69 = x7F75FFFF ^ x00D20096;

  const Word x0A0A0000 = andn(a4, x5555FFFF);
  const Word x0AD80096 = x00D20096 ^ x0A0A0000;
  const Word x00999900 = andn(x00FFFF00, x66666666);
  const Word x0AD99996 = x0AD80096 | x00999900;

  const Word x22332233 = andn(a3, x55005500);
  const Word x257AA5F0 = x5A0F5A0F ^ x7F75FFFF;
  const Word x054885C0 = andn(x257AA5F0, x22332233);
  // The one plain NOT of this box; the other complements come out of andn or of an OR with a2 that
  // turns all ones.
  const Word xFAB77A3F = ~x054885C0;
  const Word x2221EDF3 = x3333FFFF & x6A21EDF3;
  const Word xD89697CC = xFAB77A3F ^ x2221EDF3;
  // a2 chooses between two functions of the other five inputs: set, it blanks the andn and o3
  // takes D89697CC; clear, o3 takes 7FA7FF69 ^ D89697CC = A73168A5.
  o3 ^= andn(x7FA7FF69, a2) ^ xD89697CC;

  const Word x05B77AC0 = x00FFFF00 ^ x054885C0;
  const Word x05F77AD6 = x00D20096 | x05B77AC0;
  const Word x36C48529 = x3333FFFF ^ x05F77AD6;
  // Feeds the gates of o1, o2 and o4, so a mistake here shows in three outputs while o3 stays
  // right.
  const Word x6391D07C = a1 ^ x36C48529;
  const Word xBB0747B0 = xD89697CC ^ x6391D07C;
  // With a2 set the OR is all ones and o1 takes the complement of BB0747B0, which is 44F8B84F;
  // with a2 clear it takes 25202160 ^ BB0747B0 = 9E2766D0.
  o1 ^= (x25202160 | a2) ^ xBB0747B0;

  const Word x4C460000 = x3333FFFF ^ x7F75FFFF;
  const Word x4EDF9996 = x0AD99996 | x4C460000;
  const Word x2D4E49EA = x6391D07C ^ x4EDF9996;
  const Word xBBFFFFB0 = x00FFFF00 | xBB0747B0;
  const Word x96B1B65A = x2D4E49EA ^ xBBFFFFB0;
  o2 ^= (x4A01CC93 | a2) ^ x96B1B65A;

  const Word x5AFF5AFF = a5 | x5A0F5A0F;
  const Word x52B11215 = andn(x5AFF5AFF, x2D4E49EA);
  const Word x4201C010 = x4A01CC93 & x6391D07C;
  const Word x10B0D205 = x52B11215 ^ x4201C010;
  // With all six inputs clear, the leftmost bits of the four results are 1, 1, 1 and 0 for o1 to
  // o4, which is 14, the first value of S1 in stbl.
  o4 ^= (x10B0D205 | a2) ^ x0AD99996;
}

// Takes a4 last, so the patterns are dealt out anew: a1 = 55555555, a2 = 33333333, a3 = 0F0F0F0F,
// a5 = 00FF00FF and a6 = 0000FFFF. A wire of the same name in another box may therefore be a
// different function of the inputs.
template <class Word>
inline void S2(Word a1, Word a2, Word a3, Word a4, Word a5, Word a6, Word& o1, Word& o2, Word& o3,
               Word& o4) {
  const Word x33CC33CC = a2 ^ a5;

  const Word x55550000 = andn(a1, a6);
  const Word x00AA00FF = andn(a5, x55550000);
  const Word x33BB33FF = a2 | x00AA00FF;

  const Word x33CC0000 = andn(x33CC33CC, a6);
  const Word x11441144 = a1 & x33CC33CC;
  const Word x11BB11BB = a5 ^ x11441144;
  // Not needed until the last line of the box, where it is the part of o4 that counts while a4 is
  // clear.
  const Word x003311BB = andn(x11BB11BB, x33CC0000);

  const Word x00000F0F = a3 & a6;
  const Word x336600FF = x00AA00FF ^ x33CC0000;
  const Word x332200FF = x33BB33FF & x336600FF;
  const Word x332200F0 = andn(x332200FF, x00000F0F);

  const Word x0302000F = a3 & x332200FF;
  const Word xAAAAAAAA = ~a1;
  const Word xA9A8AAA5 = x0302000F ^ xAAAAAAAA;
  const Word x33CCCC33 = a6 ^ x33CC33CC;
  const Word x33CCC030 = andn(x33CCCC33, x00000F0F);
  const Word x9A646A95 = xA9A8AAA5 ^ x33CCC030;
  // Here a4 is the operand that is not complemented: clear, it leaves o2 with 9A646A95; set, it
  // lets the complement of 332200F0 through, and o2 takes CCDDFF0F ^ 9A646A95 = 56B9959A.
  o2 ^= andn(a4, x332200F0) ^ x9A646A95;

  const Word x00333303 = andn(a2, x33CCC030);
  const Word x118822B8 = x11BB11BB ^ x00333303;
  const Word xA8208805 = andn(xA9A8AAA5, x118822B8);
  const Word x3CC3C33C = a3 ^ x33CCCC33;
  const Word x94E34B39 = xA8208805 ^ x3CC3C33C;
  o1 ^= andn(x33BB33FF, a4) ^ x94E34B39;

  const Word x0331330C = x0302000F ^ x00333303;
  const Word x3FF3F33C = x3CC3C33C | x0331330C;
  const Word xA9DF596A = x33BB33FF ^ x9A646A95;
  const Word xA9DF5F6F = x00000F0F | xA9DF596A;
  const Word x962CAC53 = x3FF3F33C ^ xA9DF5F6F;

  const Word xA9466A6A = x332200FF ^ x9A646A95;
  const Word x3DA52153 = x94E34B39 ^ xA9466A6A;
  const Word x29850143 = xA9DF5F6F & x3DA52153;
  const Word x33C0330C = x33CC33CC & x3FF3F33C;
  // Serves two outputs: o3 directly below, and o4 through the andn with 118822B8.
  const Word x1A45324F = x29850143 ^ x33C0330C;
  o3 ^= (x1A45324F | a4) ^ x962CAC53;

  const Word x0A451047 = andn(x1A45324F, x118822B8);
  const Word xBBDFDD7B = x33CCCC33 | xA9DF596A;
  const Word xB19ACD3C = x0A451047 ^ xBBDFDD7B;
  // All six inputs clear give leftmost bits 1, 1, 1, 1, so 15; all six set give rightmost bits 1,
  // 0, 0, 1, so 9. These are the first and last values of S2 in stbl.
  o4 ^= (x003311BB | a4) ^ xB19ACD3C;
}

// Takes a5 last; the patterns are a1 = 55555555, a2 = 33333333, a3 = 0F0F0F0F, a4 = 00FF00FF and
// a6 = 0000FFFF.
template <class Word>
inline void S3(Word a1, Word a2, Word a3, Word a4, Word a5, Word a6, Word& o1, Word& o2, Word& o3,
               Word& o4) {
  const Word x44444444 = andn(a1, a2);
  const Word x0F0FF0F0 = a3 ^ a6;
  const Word x4F4FF4F4 = x44444444 | x0F0FF0F0;
  const Word x00FFFF00 = a4 ^ a6;
  const Word x00AAAA00 = andn(x00FFFF00, a1);
  const Word x4FE55EF4 = x4F4FF4F4 ^ x00AAAA00;

  const Word x3C3CC3C3 = a2 ^ x0F0FF0F0;
  const Word x3C3C0000 = andn(x3C3CC3C3, a6);
  const Word x7373F4F4 = x4F4FF4F4 ^ x3C3C0000;
  // Kept for o1, which uses its complement while a5 is set.
  const Word x0C840A00 = andn(x4FE55EF4, x7373F4F4);

  const Word x00005EF4 = a6 & x4FE55EF4;
  const Word x00FF5EFF = a4 | x00005EF4;
  const Word x00555455 = a1 & x00FF5EFF;
  const Word x3C699796 = x3C3CC3C3 ^ x00555455;
  o4 ^= andn(x4FE55EF4, a5) ^ x3C699796;

  const Word x000FF000 = x0F0FF0F0 & x00FFFF00;
  const Word x55AA55AA = a1 ^ a4;
  const Word x26D9A15E = x7373F4F4 ^ x55AA55AA;
  const Word x2FDFAF5F = a3 | x26D9A15E;
  const Word x2FD00F5F = andn(x2FDFAF5F, x000FF000);

  const Word x55AAFFAA = x00AAAA00 | x55AA55AA;
  const Word x28410014 = andn(x3C699796, x55AAFFAA);
  const Word x000000FF = a4 & a6;
  const Word x000000CC = andn(x000000FF, a2);
  // The two operands overlap, so this has to be an XOR: the last bytes 14 and CC give D8, where an
  // OR would give DC.
  const Word x284100D8 = x28410014 ^ x000000CC;

  const Word x204100D0 = x7373F4F4 & x284100D8;
  const Word x3C3CC3FF = x3C3CC3C3 | x000000FF;
  const Word x1C3CC32F = andn(x3C3CC3FF, x204100D0);
  const Word x4969967A = a1 ^ x1C3CC32F;
  o2 ^= (x2FD00F5F & a5) ^ x4969967A;

  const Word x4CC44CC4 = andn(x4FE55EF4, a2);
  const Word x40C040C0 = andn(x4CC44CC4, a3);
  const Word xC3C33C3C = ~x3C3CC3C3;
  const Word x9669C396 = x55AAFFAA ^ xC3C33C3C;
  const Word xD6A98356 = x40C040C0 ^ x9669C396;
  // With a5 clear the andn is zero and o1 takes D6A98356; with a5 set it is the complement of
  // 0C840A00. In the o4 line above a5 is the complemented operand, so there the extra term counts
  // while a5 is clear.
  o1 ^= andn(a5, x0C840A00) ^ xD6A98356;

  const Word xD6E9C3D6 = x40C040C0 | x9669C396;
  const Word x4CEEEEC4 = x00AAAA00 | x4CC44CC4;
  const Word x9A072D12 = xD6E9C3D6 ^ x4CEEEEC4;
  const Word x001A000B = andn(a4, x4FE55EF4);
  // An OR, not an XOR: both operands have bits in common, and the second bytes 07 and 1A have to
  // give 1F, not 1D.
  const Word x9A1F2D1B = x9A072D12 | x001A000B;
  o3 ^= andn(a5, x284100D8) ^ x9A1F2D1B;
}

// Takes a6 last, with a1 = 55555555, a2 = 33333333, a3 = 0F0F0F0F, a4 = 00FF00FF and a5 =
// 0000FFFF. The outputs come in pairs: setting a6 gives o1 the former o2, o2 the complement of the
// former o1, o3 the complement of the former o4, and o4 the former o3. With the other inputs
// clear, 7 (0111) in row 0 becomes 13 (1101) in row 1.
template <class Word>
inline void S4(Word a1, Word a2, Word a3, Word a4, Word a5, Word a6, Word& o1, Word& o2, Word& o3,
               Word& o4) {
  const Word x5A5A5A5A = a1 ^ a3;
  const Word x0F0FF0F0 = a3 ^ a5;
  const Word x33FF33FF = a2 | a4;
  const Word x33FFCC00 = a5 ^ x33FF33FF;
  const Word x0C0030F0 = andn(x0F0FF0F0, x33FFCC00);
  const Word x0C0CC0C0 = andn(x0F0FF0F0, a2);
  const Word x0CF3C03F = a4 ^ x0C0CC0C0;
  const Word x5EFBDA7F = x5A5A5A5A | x0CF3C03F;
  const Word x52FBCA0F = andn(x5EFBDA7F, x0C0030F0);
  const Word x61C8F93C = a2 ^ x52FBCA0F;

  const Word x00C0C03C = x0CF3C03F & x61C8F93C;
  const Word x0F0F30C0 = andn(x0F0FF0F0, x00C0C03C);
  const Word x3B92A366 = x5A5A5A5A ^ x61C8F93C;
  const Word x30908326 = andn(x3B92A366, x0F0F30C0);
  const Word x3C90B3D6 = x0C0030F0 ^ x30908326;

  const Word x33CC33CC = a2 ^ a4;
  const Word x0C0CFFFF = a5 | x0C0CC0C0;
  const Word x379E5C99 = x3B92A366 ^ x0C0CFFFF;
  const Word x04124C11 = andn(x379E5C99, x33CC33CC);
  const Word x56E9861E = x52FBCA0F ^ x04124C11;
  o1 ^= andn(a6, x3C90B3D6) ^ x56E9861E;

  // The complement of o1's wire serves o2, so this pair needs no second circuit.
  const Word xA91679E1 = ~x56E9861E;
  o2 ^= andn(x3C90B3D6, a6) ^ xA91679E1;

  const Word x9586CA37 = x3C90B3D6 ^ xA91679E1;
  const Word x8402C833 = andn(x9586CA37, x33CC33CC);
  const Word x84C2C83F = x00C0C03C | x8402C833;
  const Word xB35C94A6 = x379E5C99 ^ x84C2C83F;
  // The same two wires make o3 and o4, with OR here and AND below. With a6 clear they give
  // D2946D9A and B35C94A6; with a6 set, 4CA36B59 and D2946D9A.
  o3 ^= (x61C8F93C | a6) ^ xB35C94A6;
  o4 ^= (x61C8F93C & a6) ^ xB35C94A6;
}

// Takes a2 last; the patterns are a1 = 55555555, a3 = 33333333, a4 = 0F0F0F0F, a5 = 00FF00FF and
// a6 = 0000FFFF.
template <class Word>
inline void S5(Word a1, Word a2, Word a3, Word a4, Word a5, Word a6, Word& o1, Word& o2, Word& o3,
               Word& o4) {
  const Word x77777777 = a1 | a3;
  const Word x77770000 = andn(x77777777, a6);
  const Word x22225555 = a1 ^ x77770000;
  const Word x11116666 = a3 ^ x22225555;
  const Word x1F1F6F6F = a4 | x11116666;

  const Word x70700000 = andn(x77770000, a4);
  const Word x43433333 = a3 ^ x70700000;
  const Word x00430033 = a5 & x43433333;
  const Word x55557777 = a1 | x11116666;
  const Word x55167744 = x00430033 ^ x55557777;
  const Word x5A19784B = a4 ^ x55167744;

  // XOR with a6 complements just the right half of the truth table: 784B becomes 87B4 and 5A19
  // stays.
  const Word x5A1987B4 = a6 ^ x5A19784B;
  const Word x7A3BD7F5 = x22225555 | x5A1987B4;
  const Word x003B00F5 = a5 & x7A3BD7F5;
  const Word x221955A0 = x22225555 ^ x003B00F5;
  const Word x05050707 = a4 & x55557777;
  const Word x271C52A7 = x221955A0 ^ x05050707;

  const Word x2A2A82A0 = andn(x7A3BD7F5, a1);
  const Word x6969B193 = x43433333 ^ x2A2A82A0;
  const Word x1FE06F90 = a5 ^ x1F1F6F6F;
  const Word x16804E00 = andn(x1FE06F90, x6969B193);
  const Word xE97FB1FF = ~x16804E00;
  // The inverted wire counts only while a2 is clear, when o3 takes E97FB1FF ^ 5A19784B = B366C9B4;
  // with a2 set 5A19784B remains.
  o3 ^= andn(xE97FB1FF, a2) ^ x5A19784B;

  const Word x43403302 = andn(x43433333, x003B00F5);
  const Word x35CAED30 = x2A2A82A0 ^ x1FE06F90;
  const Word x37DEFFB7 = x271C52A7 | x35CAED30;
  const Word x349ECCB5 = andn(x37DEFFB7, x43403302);
  // Set aside for the o1 line further down.
  const Word x0B01234A = andn(x1F1F6F6F, x349ECCB5);

  const Word x101884B4 = x5A1987B4 & x349ECCB5;
  const Word x0FF8EB24 = x1FE06F90 ^ x101884B4;
  const Word x41413333 = x43433333 & x55557777;
  const Word x4FF9FB37 = x0FF8EB24 | x41413333;
  const Word x4FC2FBC2 = x003B00F5 ^ x4FF9FB37;
  o4 ^= (x4FC2FBC2 & a2) ^ x271C52A7;

  // XORing a1 back out of a1 | a3 leaves a3 AND NOT a1: 55555555 ^ 77777777 = 22222222.
  const Word x22222222 = a1 ^ x77777777;
  const Word x16BCEE97 = x349ECCB5 ^ x22222222;
  const Word x0F080B04 = a4 & x0FF8EB24;
  const Word x19B4E593 = x16BCEE97 ^ x0F080B04;
  o1 ^= (x0B01234A | a2) ^ x19B4E593;

  // The dependence on a6 cancels between the operands: 1F1F ^ 4343 and 6F6F ^ 3333 are both 5C5C,
  // so the result depends on a1, a3 and a4 alone.
  const Word x5C5C5C5C = x1F1F6F6F ^ x43433333;
  const Word x4448184C = andn(x5C5C5C5C, x19B4E593);
  const Word x2DDABE71 = x22225555 ^ x0FF8EB24;
  const Word x6992A63D = x4448184C ^ x2DDABE71;
  o2 ^= (x1F1F6F6F & a2) ^ x6992A63D;
}

// Takes a4 last; the patterns are a1 = 55555555, a2 = 33333333, a3 = 0F0F0F0F, a5 = 00FF00FF and
// a6 = 0000FFFF.
template <class Word>
inline void S6(Word a1, Word a2, Word a3, Word a4, Word a5, Word a6, Word& o1, Word& o2, Word& o3,
               Word& o4) {
  const Word x33CC33CC = a2 ^ a5;

  const Word x3333FFFF = a2 | a6;
  const Word x11115555 = a1 & x3333FFFF;
  const Word x22DD6699 = x33CC33CC ^ x11115555;
  const Word x22DD9966 = a6 ^ x22DD6699;
  const Word x00220099 = andn(a5, x22DD9966);

  const Word x00551144 = a1 & x22DD9966;
  const Word x33662277 = a2 ^ x00551144;
  const Word x5A5A5A5A = a1 ^ a3;
  const Word x7B7E7A7F = x33662277 | x5A5A5A5A;
  const Word x59A31CE6 = x22DD6699 ^ x7B7E7A7F;

  // Reaches all four outputs: o4 and o3 through 09030000, o2 through 00FC00F9, and o1 through
  // C5CAC1CE near the end.
  const Word x09030C06 = a3 & x59A31CE6;
  // AND NOT a6 clears the right half of the truth table and keeps the left.
  const Word x09030000 = andn(x09030C06, a6);
  const Word x336622FF = x00220099 | x33662277;
  const Word x3A6522FF = x09030000 ^ x336622FF;
  o4 ^= (x3A6522FF & a4) ^ x59A31CE6;

  const Word x484D494C = a2 ^ x7B7E7A7F;
  const Word x0000B6B3 = andn(a6, x484D494C);
  const Word x0F0FB9BC = a3 ^ x0000B6B3;
  const Word x00FC00F9 = andn(a5, x09030C06);
  const Word x0FFFB9FD = x0F0FB9BC | x00FC00F9;

  const Word x5DF75DF7 = a1 | x59A31CE6;
  const Word x116600F7 = x336622FF & x5DF75DF7;
  const Word x1E69B94B = x0F0FB9BC ^ x116600F7;
  const Word x1668B94B = andn(x1E69B94B, x09030000);
  o3 ^= (x00220099 | a4) ^ x1668B94B;

  const Word x7B7B7B7B = a2 | x5A5A5A5A;
  const Word x411E5984 = x3A6522FF ^ x7B7B7B7B;
  const Word x1FFFFDFD = x11115555 | x0FFFB9FD;
  const Word x5EE1A479 = x411E5984 ^ x1FFFFDFD;

  const Word x3CB4DFD2 = x22DD6699 ^ x1E69B94B;
  const Word x004B002D = andn(a5, x3CB4DFD2);
  const Word xB7B2B6B3 = ~x484D494C;
  // Shared by the last two outputs: o2 takes it through CC82CDE5 and o1 through C5CAC1CE.
  const Word xCCC9CDC8 = x7B7B7B7B ^ xB7B2B6B3;
  const Word xCC82CDE5 = x004B002D ^ xCCC9CDC8;
  o2 ^= andn(xCC82CDE5, a4) ^ x5EE1A479;

  const Word x0055EEBB = a6 ^ x00551144;
  const Word x5A5AECE9 = a1 ^ x0F0FB9BC;
  const Word x0050ECA9 = x0055EEBB & x5A5AECE9;
  const Word xC5CAC1CE = x09030C06 ^ xCCC9CDC8;
  const Word xC59A2D67 = x0050ECA9 ^ xC5CAC1CE;
  o1 ^= andn(x0FFFB9FD, a4) ^ xC59A2D67;
}

// Takes a1 last, so the patterns move up by one input: a2 = 55555555, a3 = 33333333, a4 =
// 0F0F0F0F, a5 = 00FF00FF and a6 = 0000FFFF. As a1 is the high row bit, its two settings separate
// rows 0 and 1 from rows 2 and 3.
template <class Word>
inline void S7(Word a1, Word a2, Word a3, Word a4, Word a5, Word a6, Word& o1, Word& o2, Word& o3,
               Word& o4) {
  const Word x0FF00FF0 = a4 ^ a5;
  const Word x3CC33CC3 = a3 ^ x0FF00FF0;
  const Word x00003CC3 = a6 & x3CC33CC3;
  // Gives a4 AND NOT a5 from the XOR already at hand: where a4 is set, a4 ^ a5 is the complement
  // of a5.
  const Word x0F000F00 = a4 & x0FF00FF0;
  const Word x5A555A55 = a2 ^ x0F000F00;
  const Word x00001841 = x00003CC3 & x5A555A55;

  const Word x00000F00 = a6 & x0F000F00;
  const Word x33333C33 = a3 ^ x00000F00;
  const Word x7B777E77 = x5A555A55 | x33333C33;
  const Word x0FF0F00F = a6 ^ x0FF00FF0;
  const Word x74878E78 = x7B777E77 ^ x0FF0F00F;
  o4 ^= andn(a1, x00001841) ^ x74878E78;

  const Word x003C003C = andn(a5, x3CC33CC3);
  const Word x5A7D5A7D = x5A555A55 | x003C003C;
  const Word x333300F0 = x00003CC3 ^ x33333C33;
  const Word x694E5A8D = x5A7D5A7D ^ x333300F0;

  const Word x0FF0CCCC = x00003CC3 ^ x0FF0F00F;
  const Word x000F0303 = andn(a4, x0FF0CCCC);
  const Word x5A505854 = andn(x5A555A55, x000F0303);
  const Word x33CC000F = a5 ^ x333300F0;
  const Word x699C585B = x5A505854 ^ x33CC000F;

  const Word x7F878F78 = x0F000F00 | x74878E78;
  const Word x21101013 = a3 & x699C585B;
  const Word x7F979F7B = x7F878F78 | x21101013;
  const Word x30030CC0 = andn(x3CC33CC3, x0FF0F00F);
  // Besides o1 below, this wire goes into both o3 and o2, the latter also through its complement
  // B06B6C44.
  const Word x4F9493BB = x7F979F7B ^ x30030CC0;
  o1 ^= andn(x4F9493BB, a1) ^ x694E5A8D;

  const Word x6F9CDBFB = x699C585B | x4F9493BB;
  const Word x0000DBFB = a6 & x6F9CDBFB;
  const Word x00005151 = a2 & x0000DBFB;
  const Word x26DAC936 = x694E5A8D ^ x4F9493BB;
  const Word x26DA9867 = x00005151 ^ x26DAC936;

  const Word x27DA9877 = x21101013 | x26DA9867;
  const Word x27DA438C = x0000DBFB ^ x27DA9877;
  const Word x2625C9C9 = a5 ^ x26DAC936;
  const Word x27FFCBCD = x27DA438C | x2625C9C9;
  o3 ^= (x27FFCBCD & a1) ^ x699C585B;

  const Word x27FF1036 = x0000DBFB ^ x27FFCBCD;
  const Word x27FF103E = x003C003C | x27FF1036;
  const Word xB06B6C44 = ~x4F9493BB;
  const Word x97947C7A = x27FF103E ^ xB06B6C44;
  // With a1 clear o2 takes 97947C7A ^ 26DA9867 = B14EE41D, with a1 set 26DA9867. All six inputs
  // set give rightmost bits 1, 1, 0, 0 for o1 to o4, so 12, the last value of S7 in stbl.
  o2 ^= andn(x97947C7A, a1) ^ x26DA9867;
}

// Takes a6 last; the patterns are a1 = 55555555, a2 = 33333333, a3 = 0F0F0F0F, a4 = 00FF00FF and
// a5 = 0000FFFF.
template <class Word>
inline void S8(Word a1, Word a2, Word a3, Word a4, Word a5, Word a6, Word& o1, Word& o2, Word& o3,
               Word& o4) {
  const Word x0C0C0C0C = andn(a3, a2);
  const Word x0000F0F0 = andn(a5, a3);
  const Word x00FFF00F = a4 ^ x0000F0F0;
  const Word x00555005 = a1 & x00FFF00F;
  const Word x00515001 = andn(x00555005, x0C0C0C0C);

  const Word x33000330 = andn(a2, x00FFF00F);
  const Word x77555775 = a1 | x33000330;
  // The mirror of 0C0C0C0C above, with a2 and a3 in each other's place; the two wires have no bit
  // in common.
  const Word x30303030 = andn(a2, a3);
  const Word x3030CFCF = a5 ^ x30303030;
  const Word x30104745 = x77555775 & x3030CFCF;
  const Word x30555745 = x00555005 | x30104745;

  const Word xFF000FF0 = ~x00FFF00F;
  const Word xCF1048B5 = x30104745 ^ xFF000FF0;
  const Word x080A080A = andn(a3, x77555775);
  const Word xC71A40BF = xCF1048B5 ^ x080A080A;
  const Word xCB164CB3 = x0C0C0C0C ^ xC71A40BF;
  o2 ^= (x00515001 | a6) ^ xCB164CB3;

  const Word x9E4319E6 = a1 ^ xCB164CB3;
  // AND with a5 keeps the right half of the truth table, so the XOR two lines down changes
  // F429738C there alone.
  const Word x000019E6 = a5 & x9E4319E6;
  const Word xF429738C = a2 ^ xC71A40BF;
  const Word xF4296A6A = x000019E6 ^ xF429738C;
  const Word xC729695A = x33000330 ^ xF4296A6A;

  const Word xC47C3D2F = x30555745 ^ xF4296A6A;
  const Word xF77F3F3F = a2 | xC47C3D2F;
  const Word x9E43E619 = a5 ^ x9E4319E6;
  const Word x693CD926 = xF77F3F3F ^ x9E43E619;
  o3 ^= (x30555745 & a6) ^ x693CD926;

  const Word xF719A695 = x3030CFCF ^ xC729695A;
  const Word xF4FF73FF = a4 | xF429738C;
  const Word x03E6D56A = xF719A695 ^ xF4FF73FF;
  const Word x56B3803F = a1 ^ x03E6D56A;
  o4 ^= (x56B3803F & a6) ^ xC729695A;

  const Word xF700A600 = andn(xF719A695, a4);
  const Word x61008000 = x693CD926 & xF700A600;
  const Word x03B7856B = x00515001 ^ x03E6D56A;
  const Word x62B7056B = x61008000 ^ x03B7856B;
  // Shares C729695A with o4: o4 takes it while a6 is clear, o1 its complement while a6 is set. All
  // six inputs clear give 1, 1, 0, 1, so 13, the first value of S8 in stbl.
  o1 ^= (x62B7056B | a6) ^ xC729695A;
}

}  // namespace
}  // namespace des::sbox_circuits

// The IDEA stream over whole files: CryptData's bytes and reports, with the blocks worked by
// chunks on several threads where the input is a regular file and the output another one.
#pragma once

#include <string>

#include "filecrypt/idea_stream.h"
#include "platform/run_services.h"

namespace filecrypt {

struct IdeaFileOutcome {
  bool input_read = true;      // every byte of the input was read
  bool output_written = true;  // every byte of the output was written
};

// Runs one encoding or decoding of stream, by its direction and under its key, as its CryptData
// does, from input_fd into output_fd (either may be -1: a file that could not be opened), with
// up to threads threads (0: one for each processor). The output is written over from its start
// and cut to the stream's length, its writes through services. Takes neither descriptor over.
IdeaFileOutcome CryptFile(const platform::RunServices& services, IdeaStream& stream, int input_fd,
                          int output_fd, const std::string& input_name,
                          const std::string& output_name, unsigned threads);

}  // namespace filecrypt

// output_buffer.h -- the stdio buffer of an entry's output file, sized to the entry.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace zrvarn {

// Sizes the output stream's own buffer to the entry. Decoded blocks come in
// at most EntryStream::kOutputBlockSize bytes: an entry that fits one block
// goes out unbuffered (its one fwrite is its one write call); a larger one is
// gathered in a buffer of its size, up to 256 KiB, so that the file takes one
// write call per 256 KiB rather than one per block. Either way stdio's own
// fstat and allocation per file are spared. The size is only the archive's
// claim: a wrong one costs speed, never bytes. The returned buffer must
// outlive the stream; without memory for it the stream keeps stdio's default.
std::unique_ptr<char[]> SizeOutputBuffer(FILE* output, uint64_t entrySize);

}  // namespace zrvarn

// source_deflate.cpp -- one source file read and deflated into a sink.
#include "source_deflate.h"

#include <cstdio>

#include "src/common/checksum.h"
#include "src/common/handles.h"

namespace zrvarn {

namespace {

// Runs deflate on what the stream holds with flush, handing every filled
// output to sink. False when the sink refused.
bool Pump(z_stream& stream, int flush, DeflateBuffers& buffers, CompressedSink& sink) {
  for (;;) {
    stream.next_out = buffers.output;
    stream.avail_out = static_cast<uInt>(DeflateBuffers::kOutputSize);
    const int status = deflate(&stream, flush);
    const size_t produced = DeflateBuffers::kOutputSize - stream.avail_out;
    if (produced > 0 && !sink.Take(buffers.output, produced, stream.data_type)) return false;
    if (flush == Z_FINISH ? status == Z_STREAM_END : (stream.avail_in == 0 && stream.avail_out != 0)) return true;
    if (status != Z_OK && status != Z_BUF_ERROR) return true;  // a stream error: nothing more will come
  }
}

}  // namespace

void DeflateSource(const char16_t* path, bool device, const OwnFiles& own, Deflater& deflater,
                   DeflateBuffers& buffers, CompressedSink& sink, SourceResult& result) {
  result = SourceResult();
  UniqueFile source(device ? nullptr : platform::OpenFile(path, u"rb"));
  if (source) {
    const platform::StreamInfo info = platform::InfoOfStream(source.get());
    if (own.Contain(info.id)) {
      result.kind = SourceResult::Kind::kSkipped;
      return;
    }
    result.sizeAtOpen = info.size;
  } else {
    result.kind = SourceResult::Kind::kMissing;
  }

  z_stream& stream = deflater.Start();
  uint32_t crc = 0;
  // End of file is tested before each read, as the single-stream writer did.
  while (source && !std::feof(source.get())) {
    const size_t got = std::fread(buffers.read, 1, DeflateBuffers::kReadSize, source.get());
    crc = Crc32(crc, buffers.read, got);
    result.crc = crc;
    result.uncompressed += got;
    stream.next_in = buffers.read;
    stream.avail_in = static_cast<uInt>(got);
    if (got > 0 && !Pump(stream, Z_NO_FLUSH, buffers, sink)) {
      result.kind = SourceResult::Kind::kAborted;
      return;
    }
    if (std::ferror(source.get())) {
      result.kind = SourceResult::Kind::kReadFailed;
      break;
    }
  }
  stream.next_in = nullptr;
  stream.avail_in = 0;
  if (!Pump(stream, Z_FINISH, buffers, sink)) {
    result.kind = SourceResult::Kind::kAborted;
    return;
  }
  result.dataType = stream.data_type;
}

}  // namespace zrvarn

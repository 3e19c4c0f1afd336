/*
 * Moves pictures between encoded bytes and GdiBitmap pixels through the Windows Imaging Component.
 * Decoding takes the first frame and converts it to 32-bit pixels whatever the source format;
 * encoding packs the chosen area into 24-bit rows and builds the PNG in a memory stream.
 * WritePng() hands those finished bytes to ReplaceFile(). The encoder and decoder both start from
 * Factory(), which needs COM initialised on the calling thread.
 */
#include "platform/win32/wic_image.h"

#include <objbase.h>
#include <wincodec.h>

#include <cerrno>
#include <cstring>
#include <string_view>

// windows.h names a function ReplaceFile too.
#undef ReplaceFile
#include "platform/file_replace.h"
#include "platform/win32/gdi_handles.h"

namespace platform {

namespace {

bool Factory(ComPtr<IWICImagingFactory>& factory) {
  return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                    reinterpret_cast<void**>(factory.out())));
}

}  // namespace

std::unique_ptr<GdiBitmap> DecodePicture(const void* data, std::size_t size) {
  ComPtr<IWICImagingFactory> factory;
  if (!data || size == 0 || !Factory(factory)) return nullptr;
  ComPtr<IWICStream> stream;
  // The stream reads the caller's memory without copying it. The pixels are copied out before this
  // function returns, so data need not outlive the call.
  if (FAILED(factory->CreateStream(stream.out())) ||
      FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(data)), static_cast<DWORD>(size))))
    return nullptr;
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnLoad, decoder.out())))
    return nullptr;
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.out()))) return nullptr;
  ComPtr<IWICBitmapSource> converted;
  if (FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGR, frame.get(), converted.out()))) return nullptr;
  UINT w = 0, h = 0;
  if (FAILED(converted->GetSize(&w, &h)) || w == 0 || h == 0) return nullptr;
  auto picture = std::make_unique<GdiBitmap>(static_cast<int>(w), static_cast<int>(h));
  if (!picture->valid()) return nullptr;
  // Four bytes a pixel without row padding: a picture of 100 by 50 has a stride of 400 and takes
  // 20,000 bytes.
  const UINT stride = w * 4;
  if (FAILED(converted->CopyPixels(nullptr, stride, stride * h, reinterpret_cast<BYTE*>(picture->bits()))))
    return nullptr;
  // 32bppBGR leaves the fourth byte undefined; the picture keeps it 0.
  uint32_t* p = picture->bits();
  for (std::size_t i = 0, n = static_cast<std::size_t>(w) * h; i < n; ++i) p[i] &= 0xFFFFFFu;
  return picture;
}

std::vector<uint8_t> ResourceBytes(HMODULE module, const wchar_t* name, const wchar_t* type) {
  // The resource memory belongs to the module and is not freed here; the caller gets a copy that
  // stays valid after the module is unloaded.
  HRSRC found = FindResourceW(module, name, type ? type : MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  const DWORD size = SizeofResource(module, found);
  if (!data || size == 0) return {};
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

std::vector<uint8_t> EncodePng(const GdiBitmap& picture, const RECT* area) {
  RECT r{0, 0, picture.width(), picture.height()};
  // Clips the area to the picture, so the row loop cannot read outside it: with 800 by 600, an
  // area from (700, 500) to (900, 700) leaves 100 by 100. Without overlap the rectangle becomes
  // empty and the result is empty too.
  if (area) IntersectRect(&r, &r, area);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return {};
  ComPtr<IWICImagingFactory> factory;
  if (!Factory(factory)) return {};
  ComPtr<IStream> stream;
  // TRUE makes the stream free its memory block on its final release, so the block is not freed
  // here and the bytes must be copied out while the stream lives.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.out()))) return {};
  ComPtr<IWICBitmapEncoder> encoder;
  if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out())) ||
      FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)))
    return {};
  ComPtr<IWICBitmapFrameEncode> frame;
  if (FAILED(encoder->CreateNewFrame(frame.out(), nullptr)) || FAILED(frame->Initialize(nullptr)) ||
      FAILED(frame->SetSize(static_cast<UINT>(w), static_cast<UINT>(h))))
    return {};
  // Opaque 24-bit RGB: the rows are handed over as BGR triples.
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  // The call may replace format with the nearest one the encoder supports, which is why the byte
  // order is tested afterwards.
  if (FAILED(frame->SetPixelFormat(&format))) return {};
  const UINT stride = static_cast<UINT>(w) * 3;
  std::vector<BYTE> rows(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h));
  const uint32_t* src = picture.bits();
  const bool bgr = IsEqualGUID(format, GUID_WICPixelFormat24bppBGR);
  for (int y = 0; y < h; ++y) {
    // Source rows are a full picture width apart even when only an area is encoded; r.top and
    // r.left shift into it.
    const uint32_t* line = src + static_cast<std::size_t>(y + r.top) * static_cast<std::size_t>(picture.width());
    BYTE* out = rows.data() + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      const uint32_t px = line[x + r.left];
      const BYTE red = static_cast<BYTE>(px >> 16), green = static_cast<BYTE>(px >> 8), blue = static_cast<BYTE>(px);
      // A pixel 0x00112233 has red 0x11, green 0x22 and blue 0x33, and is written as 33 22 11 in
      // BGR order.
      out[3 * x] = bgr ? blue : red;
      out[3 * x + 1] = green;
      out[3 * x + 2] = bgr ? red : blue;
    }
  }
  // The order is fixed: pixels, then the frame's commit, then the encoder's. The PNG in the stream
  // is complete only after the last.
  if (FAILED(frame->WritePixels(static_cast<UINT>(h), stride, static_cast<UINT>(rows.size()), rows.data())) ||
      FAILED(frame->Commit()) || FAILED(encoder->Commit()))
    return {};
  HGLOBAL memory = nullptr;
  if (FAILED(GetHGlobalFromStream(stream.get(), &memory))) return {};
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return {};
  // The length comes from the stream because the memory block can be larger than what was written
  // to it.
  const auto size = static_cast<std::size_t>(stat.cbSize.QuadPart);
  const void* data = GlobalLock(memory);
  if (!data) return {};
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  GlobalUnlock(memory);
  return bytes;
}

int WritePng(const GdiBitmap& picture, const std::string& path, const RECT* area) {
  const std::vector<uint8_t> png = EncodePng(picture, area);
  // EncodePng() gives no reason for an empty result, so every encoding failure is reported as
  // ENOMEM. The file at path has not been touched by then.
  if (png.empty()) return ENOMEM;
  return ReplaceFile(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

}  // namespace platform

// PNG pictures through the Windows Imaging Component: the chart's background
// read from the program's resources, and the chart written to a file.
// COM must be initialised on the calling thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/gdi_canvas.h"

namespace platform {

// Decodes PNG (or any format WIC reads) into a new picture; null when the
// bytes are not a picture.
std::unique_ptr<GdiBitmap> DecodePicture(const void* data, std::size_t size);

// The bytes of a resource of the module (RCDATA when type is null).
std::vector<uint8_t> ResourceBytes(HMODULE module, const wchar_t* name, const wchar_t* type = nullptr);

// Encodes the picture, or the part of it given by `area`, as PNG; empty on failure.
std::vector<uint8_t> EncodePng(const GdiBitmap& picture, const RECT* area = nullptr);

// Writes the PNG to path, replacing the file only once the new one is
// complete; 0 or the errno value of the failure.
int WritePng(const GdiBitmap& picture, const std::string& path, const RECT* area = nullptr);

}  // namespace platform

// The fuzz harnesses: each takes one input, drives a part of the Qt-free core
// with it and checks that part's invariants against a small model written from
// the documented rules. A violated invariant aborts (see check.h).
//
// They are shared by the libFuzzer programs in fuzz/targets/ and by the
// regression tests in tests/fuzz_regressions/, which replay saved inputs.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qor::fuzz {

// Receiver: the input is the byte stream of the serial port, delivered in
// chunks of varying size (some repeated, so that the ring overflows) with pump
// calls and packet time-out ticks in between; every line goes to ParseLine for
// each display unit, every packet to PacketProtocol::handlePacket. Then the
// same bytes once more with handlers that throw or call the pump from inside.
int FuzzReceive(const uint8_t* data, std::size_t size);

// ParseHexBytes into small guarded buffers; BuildManualPacket with the text
// before the first line feed as the command field and the rest as the
// parameter field; BuildPacket with the input as parameters.
int FuzzParseHexBytes(const uint8_t* data, std::size_t size);

// FirmwareImage::LoadHexText on the input as HEX text, into images of several
// sizes; now and then the same text through LoadHexFile from a temporary file.
int FuzzLoadHex(const uint8_t* data, std::size_t size);

// ParseLevelText and TriggerEntry on the input as typed text, and the input's
// bytes as key codes for the entry's key handler.
int FuzzTriggerLevel(const uint8_t* data, std::size_t size);

// LogFile::LoadLogFile on the input written as memo.log in a temporary folder,
// keeping every line or now and then only the newest few; once in a while
// padded with line feeds to about 100000 lines.
int FuzzLogFile(const uint8_t* data, std::size_t size);

}  // namespace qor::fuzz

#pragma once
// Whole-file conversion between code-page selectors (0 cp737, 1 Windows-1253, 2 cp869, 3 EBCDIC 875,
// 4 and 5 Latin transliterations, 6 the user map, 7 UTF-16LE, 8 UTF-8, 9 PCL: nothing), always through
// Windows-1253. Both functions create or overwrite the target and are true only when all of it was written.
#include <cstdint>
#include <string>

// Converts the buffer from one selector to the other; equal selectors convert nothing.
void ConvertSelectorBuffer(std::string& buffer, uint8_t source, uint8_t target);

// Skips a UTF-8 (selector 8) or UTF-16LE (selector 7) byte-order mark; a source 0 byte stays 0.
bool ConvertCoPg2bytes(uint8_t source, const std::string& sourceFile, uint8_t target,
                       const std::string& targetFile, const std::string& definitionFile);
// With a definition file, the escape sequences and control bytes the filter removes keep the source's
// own bytes; only the printed text is converted.
bool ConvertCoPgEsc(uint8_t source, const std::string& sourceFile, uint8_t target, const std::string& targetFile,
                    const std::string& escFile);

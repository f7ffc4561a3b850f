#include "image_file.h"

// A plain file on Windows never waits for a writer: opened as it is.
std::FILE* image_OpenFile(const char* path) {
    return std::fopen(path, "rb");
}

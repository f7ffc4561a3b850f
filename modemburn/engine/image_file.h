// Opening the image file for its one read, one file per OS.
#pragma once

#include <cstdio>

// Opens path for reading in binary mode; nullptr with errno set when it cannot be opened. A read
// that would have to wait for data (a file that only a writer fills, such as a kernel trace pipe)
// fails with EAGAIN instead of waiting: an image is a file that holds its bytes now.
std::FILE* image_OpenFile(const char* path);

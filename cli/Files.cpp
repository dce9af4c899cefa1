#include "Files.h"

#include <fstream>
#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

bool ReadInput(const std::string& path, std::size_t limit, std::string* text, bool* whole)
{
    std::ifstream file;
    std::istream* in = &std::cin;
    if (path != "-") {
        file.open(path, std::ios::binary);
        if (!file) return false;
        in = &file;
    } else {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);  // the bytes as they are, no CR LF turned into LF
#endif
    }
    text->clear();
    char chunk[64 * 1024];
    while (text->size() <= limit && in->read(chunk, sizeof chunk).gcount() > 0)
        text->append(chunk, static_cast<std::size_t>(in->gcount()));
    if (in->bad()) return false;
    *whole = text->size() <= limit;
    return true;
}

/*
 * Reads a text file into its lines; a file that is missing or cannot be opened gives an empty
 * vector.
 */
#include "tests/pipeline/PipelineTestSupport.h"

#include <fstream>

namespace kestrel::test {

std::vector<std::string> ReadLines(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace kestrel::test

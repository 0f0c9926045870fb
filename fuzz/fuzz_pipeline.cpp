// libFuzzer entry point: the whole pipeline on the fuzzer's bytes. A check
// that does not hold is printed and stops the run like any crash, so the
// input is saved.
#include "fuzz/PipelineCheck.h"
#include "model/Console.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string defect = quillbeat::checkPipeline(std::span<const std::uint8_t>(data, size));
    if (!defect.empty()) {
        quillbeat::ConsoleLine line;
        line << "pipeline check failed: " << std::string_view(defect);
        line.end();
        __builtin_trap();
    }
    return 0;
}

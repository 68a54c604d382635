// The records the layers keep in the machine folder.
#include <fstream>
#include <mutex>

#include "vemo/machine.h"

namespace vemo::machine {

void AppendToMachineFile(const std::string& name, const std::string& bytes) {
    static std::mutex mutex;
    const std::string root = Root();
    if (root.empty()) return;
    std::lock_guard<std::mutex> lock(mutex);
    std::ofstream(root + "/" + name, std::ios::binary | std::ios::app).write(bytes.data(),
                                                                         static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vemo::machine

#pragma once
// Statistical disclosure control: the processors that protect published counts and the
// process-wide registry of their factories, by algorithm name.
#include <cstdint>
#include <functional>
#include <string>

class TQelSdcProcessor {
 public:
  virtual ~TQelSdcProcessor();
  // The count to publish for a cell with true count `count` and disclosure-control key `key`.
  virtual int64_t process(int64_t count, double key) = 0;
};

namespace qel::sdc {

// Each call of the factory makes a new processor, owned by the caller.
using TQelSdcFactory = std::function<TQelSdcProcessor*()>;

// Names are matched without regard to ASCII case. A taken name throws SE_1011.
void registerAlgorithm(const std::string& name, const TQelSdcFactory& factory);
// A new processor; an unknown name, or a factory that gives none, throws SE_1012.
TQelSdcProcessor* createProcessor(const std::string& name);
// Whether a factory is registered under the name, without regard to ASCII case.
bool isRegistered(const std::string& name);
void deregisterAll();
// Number of registered algorithms.
size_t algorithmCount();

}  // namespace qel::sdc

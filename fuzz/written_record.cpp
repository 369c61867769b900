// The packer's record, run.written, which the judgement reads to learn which file the packer
// wrote: any text is refused or read into an identity that reads back the same once written.
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/tool_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::FileIdentity identity;
  if (!platform::ParseIdentityText(std::string(fuzz::AsText(data, size)), &identity)) return 0;
  platform::FileIdentity again;
  fuzz::Require(
      platform::ParseIdentityText(platform::IdentityText(identity), &again) && again == identity,
      "a record does not read back as it was written");
  return 0;
}

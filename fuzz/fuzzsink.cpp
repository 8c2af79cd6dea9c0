/*
 * Keeps a static box sink that does nothing and registers its address once, so the sink outlives
 * the call.
 */
#include "fuzz/fuzzsink.h"

#include "platform/platform.h"

namespace fuzzsink {

namespace {
class cDropSink : public fw::cBoxSink {
public:
    void ShowBox(const fw::sBox &) override {}
};
} // namespace

void Install()
{
    static cDropSink sink;
    static bool installed = false;
    if (!installed) {
        fw::SetBoxSink(&sink);
        installed = true;
    }
}

} // namespace fuzzsink

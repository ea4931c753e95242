// Linked into every unit test program. A test program keeps its application object to the end of
// the process, so the application's own wait for the shared job queue never runs; work still
// running when main returns would meet Qt's globals being torn down. The tests wait for it once
// they are all done, as the application does when it goes.
#include <gtest/gtest.h>

#include "platform/job_queue.h"

namespace {

class FinishSharedJobs : public testing::Environment {
public:
    void TearDown() override { zephlora::JobQueue::shared().waitForIdle(); }
};

const testing::Environment* const kFinishSharedJobs =
    testing::AddGlobalTestEnvironment(new FinishSharedJobs);

}  // namespace

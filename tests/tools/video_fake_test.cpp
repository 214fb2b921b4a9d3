// The fake's six video families, read back by the real family client under a path prefix of each family's
// own: task ids, running answers, the finished task naming the clip file, failures and refusals.
#include <gtest/gtest.h>

#include <variant>

#include "fake_provider.hpp"
#include "media_fake.hpp"
#include "services/providers/probe.hpp"
#include "services/providers/video_provider.hpp"

namespace tz {
namespace {

struct FamilyCase {
  const char* name;
  VideoFamily family;
  const char* prefix;
};

const FamilyCase kFamilies[] = {
    {"content_tasks", VideoFamily::ContentTasks, "/ark/api/v3"},
    {"relay", VideoFamily::NewApi, "/relay/v1"},
    {"siliconflow", VideoFamily::SiliconFlow, "/siliconflow/v1"},
    {"zhipu", VideoFamily::Zhipu, "/bigmodel/api/paas/v4"},
    {"dashscope", VideoFamily::DashScope, "/dashscope/api/v1"},
    {"minimax", VideoFamily::MiniMax, "/minimaxi/v1"},
};

VideoGenRequest request(const std::string& prompt) {
  VideoGenRequest r = default_video_request();
  r.prompt = prompt;
  r.first_frame = "data:image/png;base64,QQ==";
  return r;
}

TEST(VideoFake, EveryFamilyRunsFinishesFailsAndRefuses) {
  fake::FakeProvider fake;
  for (const FamilyCase& f : kFamilies) {
    SCOPED_TRACE(f.name);
    const VideoProviderConfig c{fake.url(f.prefix), "m", "k", build_http_client()};
    auto id = submit_video(f.family, c, request("雨夜 fake:polls=1 fake:taskid=id-" + std::string(f.name)));
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(*id, "id-" + std::string(f.name));
    auto first = query_video(f.family, c, *id);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_TRUE(std::holds_alternative<VideoRunning>(*first));
    auto second = query_video(f.family, c, *id);
    ASSERT_TRUE(second) << second.error().display();
    ASSERT_TRUE(std::holds_alternative<VideoSucceeded>(*second));
    EXPECT_EQ(std::get<VideoSucceeded>(*second).url,
              fake.url("/files/") + fake.media().clip().name + "?sig=1");

    auto failing = submit_video(f.family, c, request("fake:taskfail"));
    ASSERT_TRUE(failing);
    auto failed = query_video(f.family, c, *failing);
    ASSERT_TRUE(failed) << failed.error().display();
    EXPECT_TRUE(std::holds_alternative<VideoFailed>(*failed));

    auto refused = submit_video(f.family, c, request("fake:status=429"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("429"), std::string::npos);
  }
  // The picture routes still answer beside the video ones.
  EXPECT_EQ(fake.media().image().name, "fake.png");
}

}  // namespace
}  // namespace tz

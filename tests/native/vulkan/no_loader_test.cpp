// A machine without a Vulkan loader: the module's Vulkan entry points answer
// like a loader that finds no driver, ggml registers no Vulkan backend, and a
// model asked to use the GPU runs on the CPU.
//
// This program defines the loader lookup itself, as finding nothing; the
// linker then takes the entry points from the module's Vulkan library
// without its own lookup.
#include <ggml-backend.h>
#include <ggml-vulkan.h>
#include <gtest/gtest.h>
#include <vulkan/vulkan_core.h>
#include <whisper.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/common_whisper.h"
#include "vulkan/loader.h"

namespace platform {
// Namespace, name and parameters must match the module's declaration exactly, or this would be an
// unrelated function and the real lookup would be linked in.
VulkanFunction vulkanLoaderFunction(const char*) { return nullptr; }
}  // namespace platform

namespace {

// Looks a command up without an instance, as an application must before it has created one. The
// cast is unchecked, so Function has to be the PFN type belonging to name; a null answer stays
// null.
template <typename Function>
Function globalCommand(const char* name) {
  return reinterpret_cast<Function>(vkGetInstanceProcAddr(VK_NULL_HANDLE, name));
}

std::string sharedFile(const std::string& name) {
  const char* shared = std::getenv("WHISPER_NAPI_SHARED");
  if (!shared) throw std::runtime_error("WHISPER_NAPI_SHARED is not set");
  return std::string(shared) + "/" + name;
}

}  // namespace

TEST(VulkanWithoutLoader, GlobalCommandsAnswerLikeALoaderWithoutDriver) {
  auto version = globalCommand<PFN_vkEnumerateInstanceVersion>("vkEnumerateInstanceVersion");
  ASSERT_NE(version, nullptr);
  uint32_t apiVersion = 0;
  EXPECT_EQ(version(&apiVersion), VK_SUCCESS);
  // The version is a packed number in which a higher release compares greater, so 1.2 is a lower
  // bound here.
  EXPECT_GE(apiVersion, VK_API_VERSION_1_2);

  auto extensions = globalCommand<PFN_vkEnumerateInstanceExtensionProperties>("vkEnumerateInstanceExtensionProperties");
  ASSERT_NE(extensions, nullptr);
  uint32_t count = 0;
  // Vulkan's two-call form: a null array asks for the number of entries, and the next call passes
  // an array with its capacity in count.
  EXPECT_EQ(extensions(nullptr, &count, nullptr), VK_SUCCESS);
  ASSERT_EQ(count, 1u);
  VkExtensionProperties properties[2]{};
  // Room for two where one exists: count goes in as capacity and comes back as the number written,
  // 1.
  count = 2;
  EXPECT_EQ(extensions(nullptr, &count, properties), VK_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(properties[0].extensionName, VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  // No room at all, but a real array: this is a truncated listing and not a question about the
  // size, hence VK_INCOMPLETE.
  count = 0;
  EXPECT_EQ(extensions(nullptr, &count, properties), VK_INCOMPLETE);
  // Preset to a value that is no right answer, so the 0 expected below must have been written by
  // the call.
  count = 7;
  EXPECT_EQ(extensions("VK_LAYER_KHRONOS_validation", &count, nullptr), VK_ERROR_LAYER_NOT_PRESENT);
  EXPECT_EQ(count, 0u);

  auto layers = globalCommand<PFN_vkEnumerateInstanceLayerProperties>("vkEnumerateInstanceLayerProperties");
  ASSERT_NE(layers, nullptr);
  count = 7;
  EXPECT_EQ(layers(&count, nullptr), VK_SUCCESS);
  EXPECT_EQ(count, 0u);

  auto create = globalCommand<PFN_vkCreateInstance>("vkCreateInstance");
  ASSERT_NE(create, nullptr);
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  VkInstance instance = VK_NULL_HANDLE;
  // The error a loader gives when no driver fits; callers take it as having no Vulkan, and the
  // instance handle stays null.
  EXPECT_EQ(create(&info, nullptr, &instance), VK_ERROR_INCOMPATIBLE_DRIVER);
  EXPECT_EQ(instance, VK_NULL_HANDLE);

  // vkCreateDevice is not a global command, so without an instance it has no address; a null name
  // is answered the same way.
  EXPECT_EQ(globalCommand<PFN_vkVoidFunction>("vkCreateDevice"), nullptr);
  EXPECT_EQ(globalCommand<PFN_vkVoidFunction>(nullptr), nullptr);
  // The address of count serves as some non-null handle. No instance can have been created, so
  // even a known name gives null, and the handle must not be followed.
  EXPECT_EQ(vkGetInstanceProcAddr(reinterpret_cast<VkInstance>(&count), "vkCreateInstance"), nullptr);
}

TEST(VulkanWithoutLoader, GgmlRegistersNoVulkanBackendAndSaysNothing) {
  testing::internal::CaptureStderr();
  ggml_backend_reg_t vulkan = ggml_backend_vk_reg();
  // Ends the capture as well, so it comes before the other checks and leaves their output visible.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(vulkan, nullptr);
  EXPECT_EQ(ggml_backend_reg_by_name("Vulkan"), nullptr);
  EXPECT_EQ(ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_GPU), nullptr);
}

TEST(VulkanWithoutLoader, ModelAskedToUseTheGpuTranscribesOnTheCpu) {
  whisper_context_params params = whisper_context_default_params();
  // Asks for the GPU on purpose: the context must still be created although no GPU device is
  // registered.
  params.use_gpu = true;
  whisper_context* ctx =
      whisper_init_from_file_with_params(sharedFile("models/ggml-test-words.en.bin").c_str(), params);
  ASSERT_NE(ctx, nullptr);
  std::vector<float> samples =
      whisper_utils::loadAudioFile(std::string(WHISPER_NAPI_FIXTURES) + "/speech/one_two_three.wav");
  whisper_full_params full = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  full.n_threads = 1;
  full.print_progress = false;
  // Zero means success; the segments read below exist only after a finished run.
  ASSERT_EQ(whisper_full(ctx, full, samples.data(), static_cast<int>(samples.size())), 0);
  std::string text;
  // Joins the segments so that the result does not depend on how the speech was divided. The
  // leading space expected below belongs to the first word's text.
  for (int i = 0; i < whisper_full_n_segments(ctx); ++i) text += whisper_full_get_segment_text(ctx, i);
  EXPECT_EQ(text, " one two three");
  whisper_free(ctx);
}

/*
 * Adapts a game library to the launch's InterfaceLibrary, so the launch sequence reaches it
 * through plain handlers and simple results. Each method forwards to the shared library and turns
 * a call that could not be made into the interface's empty value: 0, false or nullopt. The wrapped
 * handlers drop or narrow the library's own callback arguments before the launch's handlers run.
 */
#include "launch/game_library_interface.h"

#include <utility>

#include "gamelib/game_library.h"

namespace postern {
namespace {

class GameLibraryInterface : public InterfaceLibrary {
 public:
  explicit GameLibraryInterface(std::shared_ptr<GameInterfaceLibrary> library)
      : library_(std::move(library)) {}

  std::intptr_t init_game(const InitGameArguments& arguments) override {
    const auto result =
        library_->init_game(arguments.key, arguments.game_folder, arguments.client_program,
                           arguments.client_data, static_cast<std::intptr_t>(arguments.window),
                           static_cast<std::int32_t>(arguments.process_id));
    // A call that never happened and a library that gave no handle both come out as 0.
    return result.called() ? result.value : 0;
  }

  bool unpack_game(std::intptr_t game, std::function<void(int)> progress,
                   std::function<void()> done) override {
    const GameCallStatus status = library_->unpack_game(
        game, [progress = std::move(progress)](std::int32_t percent) { progress(percent); },
        [done = std::move(done)](std::int32_t) { done(); });
    return status == GameCallStatus::called;
  }

  std::optional<int> start_game(std::intptr_t game, ByteView start_record,
                                std::function<void()> game_event) override {
    const auto result = library_->start_game(
        game, start_record,
        [game_event = std::move(game_event)](const GameEvent&) { game_event(); });
    if (!result.called()) return std::nullopt;
    return result.value;
  }

 private:
  std::shared_ptr<GameInterfaceLibrary> library_;
};

}  // namespace

std::shared_ptr<InterfaceLibrary> load_interface_library(const std::filesystem::path& file,
                                                         PostFn post) {
  return interface_library_over(std::make_shared<GameInterfaceLibrary>(file, std::move(post)));
}

std::shared_ptr<InterfaceLibrary> interface_library_over(
    std::shared_ptr<GameInterfaceLibrary> library) {
  // The adapter shares ownership, keeping the library alive while any adapter exists.
  return std::make_shared<GameLibraryInterface>(std::move(library));
}

}  // namespace postern

// The module of per-station notes.
#include "app/log/log_modules.hpp"

#include "app/app.hpp"
#include "app/handlers_notes.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

namespace {

class NotesModule final : public Module {
 public:
  explicit NotesModule(App& app) : app_(app) {}
  std::string_view name() const override { return "notes"; }

  void addRoutes(web::RouteTable& t) override {
    App& app = app_;
    t.add({"GET", "/notes/exists", "handleNotesExist", handleNotesExist(app)});
    t.add({"POST", "/notes/folder/open", "handleOpenNotesFolder", handleOpenNotesFolder(app)});
    t.add({"POST", "/notes/open", "handleOpenNotes", handleOpenNotes(app)});
    t.add({"GET", "/notes/{identifier}", "handleGetNotes", handleGetNotes(app)});
    t.add({"POST", "/notes/{identifier}", "handleSaveNotes", handleSaveNotes(app)});
    t.add({"DELETE", "/notes/{identifier}", "handleDeleteNotes", handleDeleteNotes(app)});
  }

 private:
  App& app_;
};

}  // namespace

std::unique_ptr<Module> MakeNotesModule(App& app) { return std::make_unique<NotesModule>(app); }

}  // namespace vorq::app

// The module of per-station notes.
#include "app/log/log_modules.hpp"

#include "app/log/log_messages.hpp"
#include "app/log/notes_routes.hpp"
#include "app/log/notes_service.hpp"
#include "web/route_table.hpp"

namespace vorq::app {

namespace {

// Ties the notes service to the web layer. It holds shared ownership of the service, which the
// handlers themselves don't.
class NotesModule final : public Module {
 public:
  explicit NotesModule(std::shared_ptr<NotesService> notes) : notes_(std::move(notes)) {}
  std::string_view name() const override { return "notes"; }

  void addRoutes(web::RouteTable& t) override {
    // The handlers below capture this reference and not the shared pointer, so notes_ must keep
    // the service alive for as long as the routes can be called.
    NotesService& notes = *notes_;
    t.add({"GET", "/notes/exists", "handleNotesExist", handleNotesExist(notes)});
    t.add({"POST", "/notes/folder/open", "handleOpenNotesFolder", handleOpenNotesFolder(notes)});
    t.add({"POST", "/notes/open", "handleOpenNotes", handleOpenNotes(notes)});
    // The fixed path /notes/exists also fits this pattern, as /notes/open fits the POST below, so
    // those words share their place with identifiers.
    t.add({"GET", "/notes/{identifier}", "handleGetNotes", handleGetNotes(notes)});
    t.add({"POST", "/notes/{identifier}", "handleSaveNotes", handleSaveNotes(notes), web::kWholeFileBody});
    t.add({"DELETE", "/notes/{identifier}", "handleDeleteNotes", handleDeleteNotes(notes)});
  }

  void addWindowMessages(web::WindowMessages& table) override { addNotesWindowMessages(table); }

 private:
  std::shared_ptr<NotesService> notes_;
};

}  // namespace

std::unique_ptr<Module> MakeNotesModule(std::shared_ptr<NotesService> notes) {
  return std::make_unique<NotesModule>(std::move(notes));
}

}  // namespace vorq::app

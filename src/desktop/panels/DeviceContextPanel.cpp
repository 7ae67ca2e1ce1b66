/*
 * Shows the notes that the model's device context holds as rows, with one editor that is either in
 * place of a note or at the end for a new note, and rebuilds all of them when the model's context
 * or runner runtime changes. The editor's text lives in m_title, m_noteBody and m_tags rather than
 * in the widgets, so a rebuild keeps half-typed text. Add, update, delete, refresh and export run
 * as tasks through CoordinatorActions. Tasks that touch the panel hold a QPointer to it and check
 * it after each await, so a panel destroyed meanwhile is left alone.
 */
#include "desktop/panels/DeviceContextPanel.h"

#include "base/Text.h"
#include "core/app/VarrowAppModel.h"
#include "desktop/panels/CoordinatorActions.h"
#include "desktop/panels/DeviceContextNotes.h"
#include "desktop/panels/PanelSupport.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Sections.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace varrow::panels {

namespace {

// Text of only whitespace and newlines counts as blank, so a title of "  \n" keeps the save button
// disabled.
bool blank(const QString& text)
{
    return text::trimmedWhitespaceAndNewlines(text).isEmpty();
}

// The editor is cleared only when the coordinator stored the note and the panel still exists;
// after a failure the typed fields stay so the user can try again.
QCoro::Task<void> addNote(QPointer<DeviceContextPanel> panel,
                          std::shared_ptr<CoordinatorActions> actions, QString title, QString body,
                          QList<QString> tags)
{
    const bool stored =
        co_await actions->addDeviceContextNote(std::move(title), std::move(body), std::move(tags));
    if (stored && panel) {
        panel->clearEditor();
    }
}

// Same as addNote for an existing note: the in-place editor closes only after a successful store.
QCoro::Task<void> updateNote(QPointer<DeviceContextPanel> panel,
                             std::shared_ptr<CoordinatorActions> actions, DeviceContextNote note,
                             QString title, QString body, QList<QString> tags)
{
    const bool stored = co_await actions->updateDeviceContextNote(std::move(note), std::move(title),
                                                                  std::move(body), std::move(tags));
    if (stored && panel) {
        panel->clearEditor();
    }
}

// Only the file name is shown, so "/home/u/notes.json" gives "Saved a local export to
// notes.json.".
QString exportStatusText(bool written, const QString& location)
{
    return written ? QStringLiteral("Saved a local export to ") + QFileInfo(location).fileName() +
                         QLatin1Char('.')
                   : QStringLiteral("Varrow could not save that local export.");
}

// If the panel is gone before the task starts, nothing is exported.
QCoro::Task<void> runExport(QPointer<DeviceContextPanel> panel)
{
    if (panel) {
        co_await panel->exportToLocalFile();
    }
}

} // namespace

// Sets the dialog to save mode with a suggested file name; showing the dialog and reading the
// answer is left to chooseFile.
DeviceContextPanel::SaveLocationChooser DeviceContextPanel::systemSaveLocationChooser()
{
    return [](QWidget* parent) {
        return chooseFile(parent, [](QFileDialog& dialog) {
            dialog.setWindowTitle(QStringLiteral("Export Varrow device context"));
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            dialog.selectFile(QStringLiteral("varrow-device-context.json"));
        });
    };
}

DeviceContextPanel::DeviceContextPanel(VarrowAppModel& model,
                                       std::shared_ptr<CoordinatorActions> actions,
                                       SaveLocationChooser chooser, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_actions(std::move(actions))
    , m_chooser(std::move(chooser))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new ui::Card(ui::CardStyle::neutral(0.045, 0.10, 14, 18), this);
    card->column()->setSpacing(14);
    outer->addWidget(card);

    m_refresh = ui::makeButton(QStringLiteral("Refresh"), ui::ButtonStyle::bordered,
                               ui::defaultTint(), card);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    // The refresh task captures only the actions, so it does not depend on the panel staying
    // alive.
    std::shared_ptr<CoordinatorActions> shared = m_actions;
    connect(m_refresh, &QPushButton::clicked, this,
            [shared] { ui::startTask([shared] { return shared->refreshDeviceContext(); }); });
    m_export = ui::makeButton(QStringLiteral("Export local file\u2026"), ui::ButtonStyle::bordered,
                              ui::defaultTint(), card);
    m_export->setObjectName(QStringLiteral("exportButton"));
    // The export reads and writes panel state, so it goes through a QPointer instead of capturing
    // this.
    connect(m_export, &QPushButton::clicked, this, [this] {
        QPointer<DeviceContextPanel> self(this);
        ui::startTask([self] { return runExport(self); });
    });
    ui::addCardHeading(
        card->column(), QStringLiteral("This computer's notes"),
        QStringLiteral("Private notes about this device. They stay on this computer unless you "
                       "explicitly export them; they aren't sent to ChatGPT or mixed with "
                       "monitoring evidence."),
        ui::TextStyle::caption, {m_refresh, m_export});

    m_status = ui::makeLabel(QString(), ui::TextStyle::caption, ui::colors::secondary());
    m_status->setObjectName(QStringLiteral("exportStatus"));
    m_status->hide();
    card->column()->addWidget(m_status);
    m_placeholder = ui::makeLabel(QString(), ui::TextStyle::callout, ui::colors::secondary());
    m_placeholder->setObjectName(QStringLiteral("placeholder"));
    card->column()->addWidget(m_placeholder);
    m_notes = new QWidget(card);
    auto* notes = new QVBoxLayout(m_notes);
    notes->setContentsMargins(0, 0, 0, 0);
    notes->setSpacing(10);
    card->column()->addWidget(m_notes);

    // Model changes arrive coalesced and go through refresh, which skips unneeded rebuilds; the
    // explicit rebuild draws the first state.
    auto* refresher = new ui::CoalescedRefresh([this] { refresh(); }, this);
    refresher->watch(&m_model, &VarrowAppModel::changed);
    rebuild();
}

// Only direct children of m_notes named "noteRow" are rows; the editor is named "noteEditor" and
// is not counted.
QList<QWidget*> DeviceContextPanel::noteRows() const
{
    return m_notes->findChildren<QWidget*>(QStringLiteral("noteRow"), Qt::FindDirectChildrenOnly);
}

QWidget* DeviceContextPanel::editor() const
{
    return m_notes->findChild<QWidget*>(QStringLiteral("noteEditor"), Qt::FindDirectChildrenOnly);
}

// Tags are joined with ", " so parsedTags turns them back into the same list on save. The rebuild
// puts the editor in place of this note's row and leaves out the new-note editor.
void DeviceContextPanel::beginEditing(const DeviceContextNote& note)
{
    m_editingNoteID = note.noteID;
    m_title = note.title;
    m_noteBody = note.body;
    m_tags = QStringList(note.tags).join(QStringLiteral(", "));
    rebuild();
}

// Ends editing in place and empties the fields; the rebuild then shows every note as a row plus an
// empty new-note editor.
void DeviceContextPanel::clearEditor()
{
    m_editingNoteID.reset();
    m_title.clear();
    m_noteBody.clear();
    m_tags.clear();
    rebuild();
}

// Fetches the runner's export, asks for a location, and writes the file, checking after each step
// that may wait whether the panel still exists.
QCoro::Task<void> DeviceContextPanel::exportToLocalFile()
{
    QPointer<DeviceContextPanel> self(this);
    std::shared_ptr<CoordinatorActions> actions = m_actions;
    const std::optional<DeviceContextExport> exported = co_await actions->exportDeviceContext();
    if (!exported || !self) {
        co_return; // the coordinator said why
    }
    // A copy: the chooser's dialog may outlast the panel.
    const SaveLocationChooser chooser = self->m_chooser;
    const std::optional<QString> location = chooser(self);
    // An empty location counts as cancelled, as does no answer; the status line is then left
    // unchanged.
    if (!location || location->isEmpty() || !self) {
        co_return;
    }
    // The status text is kept in m_exportStatus and on the status label; rebuild never touches the
    // label, so the message stays across rebuilds.
    const bool written = writeExportFile(*location, exportFileContents(*exported));
    self->m_exportStatus = exportStatusText(written, *location);
    self->m_status->setText(*self->m_exportStatus);
    self->m_status->show();
}

// Rebuilds only when the shown context or the runtime flag differs from the last build; m_built
// makes sure the first call always builds.
void DeviceContextPanel::refresh()
{
    if (m_model.deviceContext() == m_shown && m_built &&
        m_model.hasRunnerRuntime() == m_installed) {
        return;
    }
    rebuild();
}

// The snapshot is taken before drawing so refresh compares against exactly what is on screen. The
// m_notes layout is then cleared and filled again.
void DeviceContextPanel::rebuild()
{
    m_built = true;
    m_shown = m_model.deviceContext();
    m_installed = m_model.hasRunnerRuntime();
    clearLayout(m_notes->layout());
    // The runner keeps the notes: a copy without it never gets them, so it offers neither the
    // promise nor Refresh and Export.
    const bool neverComing = !m_shown && !m_installed;
    m_refresh->setEnabled(!neverComing);
    m_export->setEnabled(!neverComing);
    // Without a context only the placeholder shows: no rows and no editor, so no note can be added
    // or edited.
    if (!m_shown) {
        m_placeholder->setText(
            neverComing
                ? ui::withoutLocalProtection(QStringLiteral("Notes for this computer are kept by"))
                : QStringLiteral("Local notes are available when Varrow' local service is "
                                 "running."));
        m_placeholder->show();
        return;
    }
    m_placeholder->setText(
        QStringLiteral("No local context yet. Add a setup fact, preference, or "
                       "constraint that applies specifically to this computer."));
    // The placeholder shows only when there are no notes; the new-note editor still follows it.
    m_placeholder->setVisible(m_shown->notes.isEmpty());
    // Rows are matched to the editing state by noteID, so the note being edited is drawn as its
    // editor at its own place in the newest-first order.
    for (const DeviceContextNote& note : notesNewestFirst(m_shown->notes)) {
        m_notes->layout()->addWidget(m_editingNoteID == note.noteID ? makeEditor(note)
                                                                    : makeRow(note));
    }
    // While a note is edited in place, the new-note editor is left out, so at most one editor
    // exists.
    if (!m_editingNoteID) {
        m_notes->layout()->addWidget(makeEditor(std::nullopt));
    }
}

// Builds a read-only card for one note. The note is captured by value, so Edit and Delete act on
// it as it was when the row was built.
QWidget* DeviceContextPanel::makeRow(const DeviceContextNote& note)
{
    auto* row = new ui::Card(ui::CardStyle::filled(ui::colors::black(), 0.16, 10, 12, 6), m_notes);
    row->setObjectName(QStringLiteral("noteRow"));
    row->setProperty("noteID", note.noteID);

    auto* top = new QHBoxLayout;
    QLabel* title = ui::makeLabel(note.title, ui::TextStyle::headline);
    title->setObjectName(QStringLiteral("noteTitle"));
    top->addWidget(title, 1);
    QPushButton* edit =
        ui::makeButton(QStringLiteral("Edit"), ui::ButtonStyle::bordered, ui::defaultTint(), row);
    edit->setObjectName(QStringLiteral("editButton"));
    connect(edit, &QPushButton::clicked, this, [this, note] { beginEditing(note); });
    top->addWidget(edit);
    QPushButton* remove =
        ui::makeButton(QStringLiteral("Delete"), ui::ButtonStyle::bordered, ui::defaultTint(), row);
    remove->setObjectName(QStringLiteral("deleteButton"));
    ui::setTitleColor(remove, ui::colors::red());
    std::shared_ptr<CoordinatorActions> actions = m_actions;
    // The row is the connection's context, so the click handler goes away with the row at the next
    // rebuild.
    connect(remove, &QPushButton::clicked, row, [actions, note] {
        ui::startTask([actions, note] { return actions->deleteDeviceContextNote(note); });
    });
    top->addWidget(remove);
    row->column()->addLayout(top);

    QLabel* body = ui::makeLabel(note.body, ui::TextStyle::callout, ui::colors::secondary());
    body->setObjectName(QStringLiteral("noteBody"));
    row->column()->addWidget(body);
    // Tags show as "#a  #b", separated by two spaces; with no tags the line is omitted.
    if (!note.tags.isEmpty()) {
        QStringList tags;
        for (const QString& tag : note.tags) {
            tags << QLatin1Char('#') + tag;
        }
        QLabel* line = ui::makeLabel(tags.join(QStringLiteral("  ")), ui::TextStyle::caption,
                                     ui::colors::secondary());
        line->setObjectName(QStringLiteral("noteTags"));
        row->column()->addWidget(line);
    }
    return row;
}

// Builds the editor from the panel's stored fields rather than from the note, so text typed before
// a rebuild reappears. With a note it saves changes and offers Cancel; without one it adds a new
// note.
QWidget* DeviceContextPanel::makeEditor(const std::optional<DeviceContextNote>& note)
{
    auto* editor =
        new ui::Card(ui::CardStyle::filled(ui::colors::green(), 0.07, 10, 12, 9), m_notes);
    editor->setObjectName(QStringLiteral("noteEditor"));

    QPushButton* save =
        ui::makeButton(note ? QStringLiteral("Save changes") : QStringLiteral("Add private note"),
                       ui::ButtonStyle::borderedProminent, ui::defaultTint(), editor);
    save->setObjectName(QStringLiteral("saveNoteButton"));
    // Title and body are required; tags are optional and do not affect the button.
    const auto updateEnabled = [this, save] {
        save->setEnabled(!blank(m_title) && !blank(m_noteBody));
    };

    auto* title = new QLineEdit(m_title, editor);
    ui::styleInput(title);
    title->setObjectName(QStringLiteral("titleField"));
    title->setPlaceholderText(QStringLiteral("Short title"));
    // textEdited fires only on user edits, so filling the field from m_title at construction does
    // not write back.
    connect(title, &QLineEdit::textEdited, this, [this, updateEnabled](const QString& text) {
        m_title = text;
        updateEnabled();
    });
    editor->column()->addWidget(title);
    auto* body = new QPlainTextEdit(m_noteBody, editor);
    body->setObjectName(QStringLiteral("bodyField"));
    body->setMinimumHeight(70);
    body->setFont(ui::font(ui::TextStyle::body));
    // QPlainTextEdit has no textEdited, so textChanged is used; it writes the same text back into
    // m_noteBody.
    connect(body, &QPlainTextEdit::textChanged, this, [this, body, updateEnabled] {
        m_noteBody = body->toPlainText();
        updateEnabled();
    });
    editor->column()->addWidget(body);
    auto* tags = new QLineEdit(m_tags, editor);
    ui::styleInput(tags);
    tags->setObjectName(QStringLiteral("tagsField"));
    tags->setPlaceholderText(QStringLiteral("Tags, comma separated (optional)"));
    connect(tags, &QLineEdit::textEdited, this, [this](const QString& text) { m_tags = text; });
    editor->column()->addWidget(tags);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(save);
    if (note) {
        const DeviceContextNote shown = *note;
        // Saves against a copy of the original note, so the update refers to the note as it was
        // when editing began.
        connect(save, &QPushButton::clicked, this, [this, shown] { update(shown); });
        QPushButton* cancel = ui::makeButton(QStringLiteral("Cancel"), ui::ButtonStyle::bordered,
                                             ui::defaultTint(), editor);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        connect(cancel, &QPushButton::clicked, this, &DeviceContextPanel::clearEditor);
        buttons->addWidget(cancel);
    } else {
        connect(save, &QPushButton::clicked, this, &DeviceContextPanel::add);
    }
    buttons->addStretch(1);
    editor->column()->addLayout(buttons);
    // Sets the button's starting state from the stored fields, e.g. disabled for an empty new-note
    // editor.
    updateEnabled();
    return editor;
}

void DeviceContextPanel::add()
{
    // The fields as they are when the task runs.
    QPointer<DeviceContextPanel> self(this);
    std::shared_ptr<CoordinatorActions> actions = m_actions;
    ui::startTask([self, actions]() -> QCoro::Task<void> {
        if (!self) {
            return completedTask();
        }
        // Tags are parsed only here, when the save runs, so the field may hold any text while
        // typing.
        return addNote(self, actions, self->m_title, self->m_noteBody, parsedTags(self->m_tags));
    });
}

void DeviceContextPanel::update(const DeviceContextNote& note)
{
    QPointer<DeviceContextPanel> self(this);
    std::shared_ptr<CoordinatorActions> actions = m_actions;
    ui::startTask([self, actions, note]() -> QCoro::Task<void> {
        if (!self) {
            return completedTask();
        }
        // The original note goes along with the new fields, so the coordinator receives both the
        // note being changed and its replacement values.
        return updateNote(self, actions, note, self->m_title, self->m_noteBody,
                          parsedTags(self->m_tags));
    });
}

} // namespace varrow::panels

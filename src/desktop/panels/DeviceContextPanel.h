#pragma once

#include "core/local/DeviceContextRecords.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace varrow {
class VarrowAppModel;
}

namespace varrow::panels {

class CoordinatorActions;

// Private notes about this computer, kept by the local runner: add, edit in place, delete, refresh,
// and export the runner's export document to a JSON file the user picks.
class DeviceContextPanel : public QWidget {
    Q_OBJECT
public:
    // Asks where to save the export; none when cancelled. The program shows the system's save
    // dialog; tests answer directly.
    using SaveLocationChooser = std::function<std::optional<QString>(QWidget* parent)>;

    DeviceContextPanel(VarrowAppModel& model, std::shared_ptr<CoordinatorActions> actions,
                       SaveLocationChooser chooser = systemSaveLocationChooser(),
                       QWidget* parent = nullptr);

    static SaveLocationChooser systemSaveLocationChooser();

    const QString& title() const { return m_title; }
    const QString& noteBody() const { return m_noteBody; }
    const QString& tags() const { return m_tags; }
    const std::optional<QString>& editingNoteID() const { return m_editingNoteID; }
    const std::optional<QString>& exportStatus() const { return m_exportStatus; }

    void beginEditing(const DeviceContextNote& note);
    void clearEditor();
    // Fetches the export and saves it where the user says.
    QCoro::Task<void> exportToLocalFile();

    QPushButton* refreshButton() const { return m_refresh; }
    QPushButton* exportButton() const { return m_export; }
    QLabel* exportStatusLine() const { return m_status; }
    QLabel* placeholder() const { return m_placeholder; }
    // The rows of the notes not being edited, newest first (object name "noteRow").
    QList<QWidget*> noteRows() const;
    // The open editor (in place, or for a new note), or none.
    QWidget* editor() const;

private:
    void refresh();
    void rebuild();
    QWidget* makeRow(const DeviceContextNote& note);
    QWidget* makeEditor(const std::optional<DeviceContextNote>& note);
    void add();
    void update(const DeviceContextNote& note);

    VarrowAppModel& m_model;
    std::shared_ptr<CoordinatorActions> m_actions;
    SaveLocationChooser m_chooser;
    QString m_title;
    QString m_noteBody;
    QString m_tags;
    std::optional<QString> m_editingNoteID;
    std::optional<QString> m_exportStatus;
    std::optional<DeviceContext> m_shown;
    bool m_built = false;
    // Whether this copy had the runner runtime, which keeps the notes, at the last build.
    bool m_installed = false;

    QPushButton* m_refresh;
    QPushButton* m_export;
    QLabel* m_status;
    QLabel* m_placeholder;
    QWidget* m_notes;
};

} // namespace varrow::panels

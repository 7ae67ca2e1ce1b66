#pragma once

#include <QHash>
#include <QLayout>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace varrow::ui {

// Rows one below the other, each as wide as the layout and as high as it needs for that width,
// `spacing` apart: the layout of lists that may grow long. A box layout measures and places every
// item anew each time its widget is laid out; this one asks each row for its height (which the
// row's layout item keeps until the row changes) and moves only rows whose place changed, so a
// change in one row of a thousand costs little more than in one of ten.
class RowsLayout : public QLayout {
    Q_OBJECT
public:
    explicit RowsLayout(int spacing = 0);
    ~RowsLayout() override;

    void insertRow(qsizetype index, QWidget* row);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    int minimumHeightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

private:
    // The rows' heights for one width (-1 for a hidden row) and their sum with the spacing.
    struct Measure {
        int width = -1;
        std::vector<int> heights;
        int total = 0;
    };
    const Measure& measured(int width) const;

    int m_spacing;
    QList<QLayoutItem*> m_items;
    // The enclosing layouts ask for a few widths in turn (with and without a scroll bar, less
    // their margins): each is kept until the rows change.
    mutable std::array<Measure, 4> m_measures;
    mutable std::size_t m_nextMeasure = 0;
    mutable std::optional<QSize> m_hint;
};

// Takes a row out of its layout and out of sight, and deletes it once the events on their way to
// it (a click on one of its buttons) have been delivered.
void retireRow(QLayout* layout, QWidget* row);

// The rows of a list, in a rows layout of their own, each kept by the identity of the record it
// shows. show() brings them in line with a newly published list and touches only what changed: the
// row of a record that left goes, a new record gets a new row in its place, a changed record is
// shown again in its row (or, without an update function, in a new row in the same place), and a
// row out of order moves. Every other row keeps its widget, with its focus, hover and selection,
// and nothing is made or laid out for it. Records of one identity are told apart by their order.
template <typename Record>
class KeyedRows {
public:
    using Identity = std::function<QString(const Record&)>;
    using Make = std::function<QWidget*(const Record&)>;
    // Shows `record` in `row`, which was made for an earlier record of the same identity.
    using Update = std::function<void(QWidget* row, const Record& record)>;

    KeyedRows(RowsLayout* layout, Identity identity, Make make, Update update = {})
        : m_layout(layout)
        , m_identity(std::move(identity))
        , m_make(std::move(make))
        , m_update(std::move(update))
    {}

    void show(const QList<Record>& records)
    {
        QList<QString> keys;
        keys.reserve(records.size());
        for (const Record& record : records) {
            keys.append(m_identity(record));
        }
        // Mostly the same records in the same order, some of them changed: no row moves.
        if (keys.size() == m_entries.size() &&
            std::equal(keys.cbegin(), keys.cend(), m_entries.cbegin(),
                       [](const QString& key, const Entry& entry) { return key == entry.key; })) {
            for (qsizetype index = 0; index < records.size(); ++index) {
                refresh(m_entries[index], records[index], index);
            }
            return;
        }
        QHash<QString, int> occurrences;
        for (QString& key : keys) {
            if (const int occurrence = occurrences[key]++; occurrence > 0) {
                key += QLatin1Char('\n') + QString::number(occurrence);
            }
        }
        const QSet<QString> wanted(keys.cbegin(), keys.cend());
        for (qsizetype index = m_entries.size(); index-- > 0;) {
            if (!wanted.contains(m_entries[index].key)) {
                retireRow(m_layout, m_entries[index].row);
                m_entries.removeAt(index);
            }
        }
        for (qsizetype index = 0; index < records.size(); ++index) {
            if (index >= m_entries.size() || m_entries[index].key != keys[index]) {
                qsizetype found = index + 1;
                while (found < m_entries.size() && m_entries[found].key != keys[index]) {
                    ++found;
                }
                if (found < m_entries.size()) {
                    Entry moved = m_entries.takeAt(found);
                    m_layout->removeWidget(moved.row);
                    m_layout->insertRow(index, moved.row);
                    m_entries.insert(index, std::move(moved));
                } else {
                    QWidget* row = m_make(records[index]);
                    m_layout->insertRow(index, row);
                    m_entries.insert(index, Entry{keys[index], records[index], row});
                    continue;
                }
            }
            refresh(m_entries[index], records[index], index);
        }
    }

    // The row of the first record of `identity`; null when none is shown.
    QWidget* row(const QString& identity) const
    {
        for (const Entry& entry : m_entries) {
            if (entry.key == identity) {
                return entry.row;
            }
        }
        return nullptr;
    }

    // Every row shown, in order.
    QList<QWidget*> rows() const
    {
        QList<QWidget*> shown;
        shown.reserve(m_entries.size());
        for (const Entry& entry : m_entries) {
            shown.append(entry.row);
        }
        return shown;
    }

    qsizetype size() const { return m_entries.size(); }

private:
    struct Entry {
        QString key;
        Record record;
        QWidget* row; // owned by the layout's widget
    };

    // Shows `record` in the row at `index` when it changed.
    void refresh(Entry& entry, const Record& record, qsizetype index)
    {
        if (entry.record == record) {
            return;
        }
        if (m_update) {
            m_update(entry.row, record);
        } else {
            QWidget* row = m_make(record);
            m_layout->insertRow(index, row);
            retireRow(m_layout, entry.row);
            entry.row = row;
        }
        entry.record = record;
    }

    RowsLayout* m_layout;
    Identity m_identity;
    Make m_make;
    Update m_update;
    QList<Entry> m_entries;
};

} // namespace varrow::ui

#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace varrow {

// Base of every component error. The description is the fixed English sentence shown to the
// user; components without one leave it empty and the caller supplies its generic sentence. The
// detail is for developers only and must never carry a secret.
class Error : public std::exception {
public:
    explicit Error(std::optional<QString> description, const QString& detail = {});

    const std::optional<QString>& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    std::optional<QString> m_description;
    QByteArray m_what;
};

// A failed system call, keeping errno so callers can tell conditions apart.
class PosixError : public Error {
public:
    PosixError(int errorNumber, const QString& operation);

    int errorNumber() const noexcept { return m_errorNumber; }

private:
    int m_errorNumber;
};

} // namespace varrow

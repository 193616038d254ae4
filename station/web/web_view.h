// What the page's views (the history, the schedules) share. Each is a page
// for a signed-in user made from its template, a script, the figures the
// script reads and, for some, forms that change them. The router answers
// every view's page and scripts (the route table names their files), the
// session (a stranger goes to the sign-in form, or gets 401) and the
// checks of a form (from the page, a form, small) alike; a view answers
// its figures and changes only.
#pragma once

#include "station/web/web_protocol.h"

#include <QObject>
#include <QPointer>
#include <QUrlQuery>

#include <functional>

class QTcpSocket;

// A signed-in user's request to a view, already routed.
struct ViewRequest
{
    web::Route route = web::Route::NotFound;
    QUrlQuery query;
    QByteArray body; // a change's form, known to come from the page
    QString user;
    QPointer<QTcpSocket> socket; // for an answer written in pieces
};

class WebView : public QObject
{
    Q_OBJECT

public:
    using Reply = std::function<void(const web::Answer &)>;

    // Whether the route is this view's figures or changes.
    virtual bool answers(web::Route route) const = 0;
    // Answers now, or once the store is read or written.
    virtual void answer(const ViewRequest &request, Reply reply) = 0;

protected:
    using QObject::QObject;
};

#include "station/web/web_routes.h"

namespace web {

namespace {

bool pathMatches(QStringView rowPath, QStringView path)
{
    if (rowPath.endsWith(u"/*"))
        return path.startsWith(rowPath.chopped(1));
    return rowPath == path;
}

} // namespace

RouteMatch findRoute(Method method, QStringView path)
{
    const RouteRow *pathRow = nullptr; // the path's, for another method
    for (const RouteRow &row : RouteTable) {
        if (!pathMatches(row.path, path))
            continue;
        if (row.method == Method::Any || row.method == method)
            return {row.route, row.caller, &row};
        if (!pathRow)
            pathRow = &row;
    }
    if (!pathRow)
        return {};
    switch (pathRow->otherMethods) {
    case OtherMethods::Refused:
        return {Route::MethodNotAllowed, Caller::Anyone, pathRow};
    case OtherMethods::RefusedToCaller:
        return {Route::MethodNotAllowed, pathRow->caller, pathRow};
    case OtherMethods::Unknown:
        break;
    }
    return {};
}

} // namespace web

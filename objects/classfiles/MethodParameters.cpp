// The request's view of the parameters of the class-file method it runs,
// for @GETPARAM and @SETPARAM.
#include "objects/classfiles/ZCFObject.h"
#include "server/QueryThread.h"

bool TQueryThread::IsMethodInputParameter(const CText& name) const
{
    return methodObject != nullptr && methodObject->HasInputParameter(name);
}

bool TQueryThread::IsMethodOutputParameter(const CText& name) const
{
    return methodObject != nullptr && methodObject->HasOutputParameter(name);
}

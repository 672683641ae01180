#include "compiler/listener_rundef.h"

#include "storage/rundef_internal.h"

QelvoraVqlListenerRundef::QelvoraVqlListenerRundef(TQelDictionary* dictionary, TQelVqlParseInternal* parser)
    : QelvoraVqlListenerBase(dictionary, parser), rundef_(std::make_shared<TQelRunDefInternal>()) {}

QelvoraVqlListenerRundef::~QelvoraVqlListenerRundef() = default;

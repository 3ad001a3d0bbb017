/*
 * Defines the logging category that Configuration's warnings are written to.
 */
#include "appservices/AppServicesLogging.h"

Q_LOGGING_CATEGORY(lcAppServices, "tarvic.appservices")

/*
 * Created on first call and never deleted; every call returns it.
 */
#include "Spotify.h"

Spotify* Spotify::instance()
{
    static Spotify* spotify = new Spotify();
    return spotify;
}

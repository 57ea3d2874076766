// The one list of containers. Each line names a container whose file
// defines `extern const container_ops NAME_ops`; registry.cpp builds the
// registry from these lines and nothing else lists the containers.
//
// nb_open asks every probe and takes the highest score; on a tie the
// container listed first wins, so the order matters only between probes
// that can give the same score to one file.
//
// Included with NB_CONTAINER(name) defined; no include guard on purpose.
NB_CONTAINER(wav)
NB_CONTAINER(aiff)
NB_CONTAINER(au)
NB_CONTAINER(w64)
NB_CONTAINER(rf64)
NB_CONTAINER(caf)
NB_CONTAINER(flac)
NB_CONTAINER(ogg)
NB_CONTAINER(nist)
NB_CONTAINER(ircam)
NB_CONTAINER(voc)
NB_CONTAINER(svx)
NB_CONTAINER(avr)
NB_CONTAINER(paf)
NB_CONTAINER(htk)
NB_CONTAINER(pvf)
NB_CONTAINER(wve)
NB_CONTAINER(mpc2k)
NB_CONTAINER(sds)
NB_CONTAINER(xi)
NB_CONTAINER(mat4)
NB_CONTAINER(mat5)
NB_CONTAINER(sd2)
NB_CONTAINER(raw)  // never claims a file: opened only when the caller asks for RAW

# The network outputs: output clock, Program audio, send loops, NDI and OMT senders and
# the H.264 encoder of NDI HX.
list(APPEND KALMO_RENDER_SOURCES
  HXVideoEncoder.cpp NDIOutputBroadcaster.cpp NDISender.cpp OMTSender.cpp OutputClock.cpp
  ProgramAudioMixer.cpp SendLoop.cpp SendLoopClock.cpp SharedPictures.cpp
  HXEncoder.h HXVideoEncoder.h NDIOutputBroadcaster.h NDISender.h OutputClock.h
  OutputFrameRenderer.h ProgramAudioMixer.h NetworkVideoSender.h OMTSender.h SendLoop.h
  SendLoopClock.h SharedPictures.h)
list(APPEND KALMO_RENDER_LIBS kalmo_platform kalmo_model kalmo_audio kalmo_sources kalmo_core
  Qt6::Core PkgConfig::FFMPEG Threads::Threads)

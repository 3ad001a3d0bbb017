#pragma once

// The maker's logos and icons as Qt resources, under ":/NuvelImgLib/":
//   Logo/Nuvel_Aboutbox/PNG_499x145            the About-box logo, 499 x 145
//   Logo/Splash/PNG_400x240                    the splash image
//   Icons/Application/PNG_16x16, _32x32, _64x64  the program icon
//
// ResourceVersion registers the resources (a static archive would otherwise leave them out of the
// program) and answers the packed version of the image set. Call it before the first use.
unsigned int ResourceVersion();
